// The qualified function name that every record carries.
#include <gtest/gtest.h>

#include <string>

#include "core/logmgr/log.h"
#include "support/log_capture.h"

namespace {

// Gives QualifiedFunctionName a zeroed buffer one character longer than the compiler text and
// keeps what it wrote up to its first terminator; the reduced name is expected to fit within the
// length of the input.
std::string Reduce(const char* pretty) {
  std::string out(std::char_traits<char>::length(pretty) + 1, '\0');
  tarnivelle::logdetail::QualifiedFunctionName(pretty, out.data());
  return out.c_str();
}

struct NameCase {
  const char* pretty;
  const char* expected;
};

// Each case drops the return type, the parameter list, qualifiers such as const or && and any
// "[with ...]" tail, and cuts every "<lambda(...)>" to "<lambda>": "a::X::f()
// const::<lambda(int)>" becomes "a::X::f::<lambda>". Operator names keep their own parentheses and
// angle brackets.
TEST(FunctionName, ReducesCompilerTextToQualifiedName) {
  const NameCase cases[] = {
      {"bool tarnivelle::cfgmgr::initialize()", "tarnivelle::cfgmgr::initialize"},
      {"static tarnivelle::cfgmgr& tarnivelle::cfgmgr::instance()", "tarnivelle::cfgmgr::instance"},
      {"void tarnivelle::ModuleManager::LoadModule(std::unique_ptr<tarnivelle::IModule>)",
       "tarnivelle::ModuleManager::LoadModule"},
      {"const char* tarnivelle::X::Name() const", "tarnivelle::X::Name"},
      {"std::unordered_map<std::basic_string<char>, int> a::b(int (*)(int))", "a::b"},
      {"tarnivelle::logmgr::initialize(writer)::<lambda(const tarnivelle::events::hook_cfgmgr_initialized&)>",
       "tarnivelle::logmgr::initialize::<lambda>"},
      {"a::f()::<lambda()>::<lambda(int)>", "a::f::<lambda>::<lambda>"},
      {"const char* a::X::g(T) const [with T = int]", "a::X::g"},
      {"bool a::X::operator()(int) const", "a::X::operator()"},
      {"bool a::X::operator<(const a::X&) const", "a::X::operator<"},
      {"std::ostream& a::operator<<(std::ostream&, const a::X&)", "a::operator<<"},
      {"int main()", "main"},
      {"a::X::f() const::<lambda(int)>", "a::X::f::<lambda>"},
      {"a::X::f() &&::<lambda()>", "a::X::f::<lambda>"},
      {"void {anonymous}::Helper()", "{anonymous}::Helper"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reduce(c.pretty), c.expected) << c.pretty;
}

namespace sample {
// Inside the unnamed namespace, so the macro's names begin with "{anonymous}", as the expectations
// below spell out.
struct Writer {
  static const char* Method() { return TARNIVELLE_FUNCTION; }
  const char* FromLambda() const {
    auto lambda = [](int) { return TARNIVELLE_FUNCTION; };
    return lambda(0);
  }
};
}  // namespace sample

TEST(FunctionName, MacroGivesTheCallSitesName) {
  EXPECT_STREQ(sample::Writer::Method(), "{anonymous}::sample::Writer::Method");
  EXPECT_STREQ(sample::Writer{}.FromLambda(), "{anonymous}::sample::Writer::FromLambda::<lambda>");
}

TEST(FunctionName, RecordsCarryIt) {
  tarnivelle::testing::LogCapture capture;
  LOG_INFO("x");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Googletest runs the body of TEST(FunctionName, RecordsCarryIt) as
  // FunctionName_RecordsCarryIt_Test::TestBody, and that body is the call site the record names.
  EXPECT_EQ(lines[0].function, "{anonymous}::FunctionName_RecordsCarryIt_Test::TestBody");
}

}  // namespace
