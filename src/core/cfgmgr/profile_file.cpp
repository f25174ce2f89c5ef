/*
 * Decodes a configuration file's bytes and folds names to upper case through Windows calls, so
 * that the parser and the name comparisons see the text and letter case as the system's profile
 * functions would.
 */
#include "core/cfgmgr/profile_file.h"

#include <windows.h>

#include <string>

namespace tarnivelle::cfgdetail {

std::wstring DecodeProfileText(std::string_view bytes) {
  const auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  std::wstring text;
  if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF")) {
    // FE FF marks big-endian; FF FE marks little-endian, so the first byte read is the low one.
    const bool bigEndian = bytes[0] == '\xFE';
    // An odd trailing byte is dropped: a 7-byte file gives (7 - 2) / 2 = 2 units.
    text.resize((bytes.size() - 2) / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto first = static_cast<unsigned char>(bytes[2 + 2 * i]);
      const auto second = static_cast<unsigned char>(bytes[3 + 2 * i]);
      text[i] = static_cast<wchar_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    return text;
  }
  const bool utf8 = startsWith("\xEF\xBB\xBF");
  const std::string_view body = bytes.substr(utf8 ? 3 : 0);
  // An empty file or one holding only the UTF-8 mark gives empty text without calling the
  // conversion.
  if (body.empty()) return text;
  const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
  const int length = MultiByteToWideChar(codePage, 0, body.data(), static_cast<int>(body.size()), nullptr, 0);
  // A failed size query (0) leaves the text empty rather than resizing by a negative length.
  text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  if (length > 0) MultiByteToWideChar(codePage, 0, body.data(), static_cast<int>(body.size()), text.data(), length);
  return text;
}

std::wstring UpperCaseName(std::wstring_view name) {
  std::wstring upper(name);
  if (upper.empty()) return upper;
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                                   upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  // The buffer is the input's own size, so a result of another length keeps the name as it was.
  if (length != static_cast<int>(upper.size())) upper.assign(name);  // a simple case mapping keeps the length
  return upper;
}

}  // namespace tarnivelle::cfgdetail
