// The package selection text of the settings and the wildcard match of
// package keys against it: the first line is the selection, the rest a key.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "modules/client/base_add_contentcheck/package_rules.h"

namespace rules = tarnivelle::modules::client::base_add_contentcheck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view selection = input.Line();
  const std::string key = rules::ToLowerAscii(input.Rest());
  try {
    const std::vector<std::string> patterns = rules::ParseSelection(selection);
    FUZZ_CHECK(patterns.size() <= rules::kMaxSelectionPatterns);
    for (const std::string& pattern : patterns) {
      FUZZ_CHECK(pattern == rules::ToLowerAscii(pattern) && pattern.find('\\') == std::string::npos);
    }
    const std::size_t slash = key.rfind('/');
    (void)rules::MatchesSelection(patterns, key, slash == std::string::npos ? key : key.substr(slash + 1));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
