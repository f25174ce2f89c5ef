// Where the repository keeps the content files the install folder ships
// (tests/utils/CMakeLists.txt names it). Compiled apart from the rest of
// test_content_json: this path is all of it that differs between two clones
// of the repository, so the rest is the same in both and the compiler cache
// serves it to either.
namespace tarnivelle::testing {

const char* ShippedContentFolder() { return TARNIVELLE_SHIPPED_CONTENT; }

}  // namespace tarnivelle::testing
