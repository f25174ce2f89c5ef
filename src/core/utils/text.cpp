/*
 * Provides ASCII lowercasing, a bracket-depth measure that ignores brackets inside quoted strings,
 * and escaping. The escaping turns control bytes, malformed UTF-8 and C1 or line-separator code
 * points into visible escapes. QuotedText cuts long text at a whole sequence and adds its full
 * byte count.
 */
#include "core/utils/text.h"

namespace tarnivelle::utils {

std::string ToLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // Only ASCII letters change; the bytes of multi-byte UTF-8 sequences are left as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::size_t NestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the character after a backslash, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Stops as soon as the new deepest level passes limit and returns it: limit 2 and "[[[["
      // return 3 at the third bracket.
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace tarnivelle::utils

namespace tarnivelle::utils {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// The length of the well-formed UTF-8 sequence at `at` (overlongs,
// surrogates and values above U+10FFFF are not), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is not well-formed.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // E0 80 80 decodes to 0, below the 0x800 minimum; ED A0 80 decodes to 0xD800, a surrogate; C0 80
  // already fails the lead check.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Escapes text[0, end) into `out`; returns where it stopped (never inside
// a sequence).
std::size_t AppendEscaped(std::string& out, std::string_view text, std::size_t end) {
  std::size_t i = 0;
  while (i < end) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        AppendByteEscape(out, c);
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = Utf8SequenceLength(text, i, code);
    if (length == 0) {
      AppendByteEscape(out, c);
      ++i;
      continue;
    }
    // A valid sequence that would run past end stops the copy, so QuotedText never splits one.
    if (i + length > end) break;
    if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return i;
}

}  // namespace

std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, text.size());
  return out;
}

std::string QuotedText(std::string_view text, std::size_t limit) {
  std::string out;
  if (text.size() <= limit) {
    out.reserve(text.size());
    AppendEscaped(out, text, text.size());
    return out;
  }
  // Room for limit bytes plus the suffix; escapes can still make out grow beyond it.
  out.reserve(limit + 24);
  AppendEscaped(out, text, limit);
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

}  // namespace tarnivelle::utils
