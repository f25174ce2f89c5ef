/*
 * Turns a pipe message's raw bytes into UTF-16 text, refusing an odd byte count or text that does
 * not begin with kPipeUrlPrefix.
 */
#include "core/ipcbridge/pipe_message.h"

namespace tarnivelle {

std::optional<std::u16string> ReadPipeMessage(const std::uint8_t* bytes, std::size_t count, const char** refusal) {
  const auto refuse = [refusal](const char* why) {
    if (refusal != nullptr) *refusal = why;
    return std::nullopt;
  };
  if (count % 2 != 0) return refuse("an odd number of bytes");
  // A text shorter than the prefix cannot begin with it, so it is refused before any copy.
  if (count / 2 < kPipeUrlPrefix.size()) return refuse("not a server URL");
  std::u16string text(count / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The low byte comes first, so the bytes 0x74, 0x00 give the unit 0x0074.
    text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  if (std::u16string_view(text).substr(0, kPipeUrlPrefix.size()) != kPipeUrlPrefix) return refuse("not a server URL");
  return text;
}

}  // namespace tarnivelle
