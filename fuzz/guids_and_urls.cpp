// GUIDs and URLs from outside: join links, the command-line option, the
// service address and the redirects the backend client follows.
#include <cstdint>
#include <string>

#include "core/http-client/origin.h"
#include "fuzz_input.h"
#include "modules/client/base_add_ipcbridge/join_request.h"

namespace join = tarnivelle::modules::client::base_add_ipcbridge;
namespace backend = tarnivelle::backend;

namespace {

// Checks only the character set, not where the dashes go; with lowerOnly, A-F are refused, so a
// GUID taken from a link must come back in lowercase.
bool IsGuidCharacter(char c, bool lowerOnly) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
}

}  // namespace

// The first line serves at once as GUID, join link, command line and service URI; the second is a
// request path and the rest a redirect location.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string first(input.Line());
  const std::string second(input.Line());
  const std::string third(input.Rest());

  if (join::IsServerGuid(first)) {
    FUZZ_CHECK(first.size() == 36);
    for (const char c : first) FUZZ_CHECK(IsGuidCharacter(c, false));
  }
  if (const auto guid = join::ServerGuidOfLink(first)) {
    FUZZ_CHECK(guid->size() == 36);
    for (const char c : *guid) FUZZ_CHECK(IsGuidCharacter(c, true));
  }
  // An empty option value counts as none, and a value stops before the next '?'.
  if (const auto option = join::GetUrlOption(first, "JoinServerGuid")) {
    FUZZ_CHECK(!option->empty() && option->find('?') == std::string::npos);
  }

  // The service address, a request path under it and a redirect from there.
  const backend::ServiceAddress address = backend::SplitServiceUri(first);
  FUZZ_CHECK(address.basePath.empty() || address.basePath.front() == '/');
  const std::string path = backend::JoinRequestPath(address.basePath, second);
  FUZZ_CHECK(!path.empty() && path.front() == '/');
  if (const auto origin = backend::ParseOrigin(address.origin)) {
    FUZZ_CHECK(origin->scheme == "http" || origin->scheme == "https");
    FUZZ_CHECK(!origin->host.empty() && origin->port >= 0 && origin->port <= 99999);
    // Parsing the same text twice must give an equal origin.
    FUZZ_CHECK(backend::ParseOrigin(address.origin) == origin);
    if (const auto target = backend::SameOriginTarget(*origin, path, third)) {
      // A location beginning with one slash, not "//", is a path on the same origin and comes back
      // unchanged, e.g. "/api/moved".
      if (!third.empty() && third.front() == '/' && third.rfind("//", 0) != 0) FUZZ_CHECK(*target == third);
    }
  }
  return 0;
}
