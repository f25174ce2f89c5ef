#pragma once
// Text helpers with no system header, so the readers of outside input that
// use them also build natively.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnivelle::utils {

// Byte-wise lower-casing in the "C" locale: only 'A'..'Z' change.
std::string ToLower(std::string_view text);

// How deep the brackets of a JSON document go, strings skipped. The parser
// tokenises strings the same way, so for any document it accepts this is
// its nesting depth. Stops counting once `limit` is passed. Checked before
// parsing outside input, since copying or walking a parsed document recurses
// once per level.
std::size_t NestingDepth(std::string_view text, std::size_t limit);

// Outside text made safe for one log line: line breaks, tabs and other
// control characters (C0, DEL, C1, U+2028, U+2029) and bytes that are not
// UTF-8 become escapes ("\n", "\r", "\t", "\xNN", "\uNNNN"), so the
// text can neither end the line nor forge another, and the log stays UTF-8.
std::string EscapedText(std::string_view text);

// The same, quoting at most `limit` bytes of the text (never half a UTF-8
// sequence); a longer text is cut and followed by "... (<n> bytes)", its
// whole length. For lines that quote what a mod, a pipe client or a server
// sent: one event, one short line.
std::string QuotedText(std::string_view text, std::size_t limit = 200);

}  // namespace tarnivelle::utils
