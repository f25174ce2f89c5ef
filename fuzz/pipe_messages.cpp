// Pipe messages as a launcher writes them, then as the join reads the URL:
// only server URLs pass, and what the join takes for a GUID is one.
#include <cstdint>
#include <string>

#include "core/ipcbridge/pipe_message.h"
#include "fuzz_input.h"
#include "modules/client/base_add_ipcbridge/join_request.h"

namespace join = tarnivelle::modules::client::base_add_ipcbridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* refusal = nullptr;
  const auto url = tarnivelle::ReadPipeMessage(data, size, &refusal);
  // Every dropped message says why.
  FUZZ_CHECK((refusal == nullptr) == url.has_value());
  if (!url) return 0;
  FUZZ_CHECK(size % 2 == 0 && url->size() == size / 2);
  FUZZ_CHECK(url->compare(0, tarnivelle::kPipeUrlPrefix.size(), tarnivelle::kPipeUrlPrefix) == 0);
  // The queue holds it as the system's wide text.
  const std::wstring queued(url->begin(), url->end());
  const std::string narrow = join::NarrowAscii(queued);
  FUZZ_CHECK(narrow.size() == queued.size());
  for (const char c : narrow) FUZZ_CHECK(static_cast<unsigned char>(c) <= 0x7F);
  const std::string text = join::JoinTextOfPipeUrl(queued);
  if (join::IsServerGuid(text)) {
    FUZZ_CHECK(text.size() == 36);
    for (const char c : text) FUZZ_CHECK(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }
  return 0;
}
