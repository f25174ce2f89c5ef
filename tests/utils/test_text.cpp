// The text helpers of core/utils/text.h. No system header: the native build
// runs these cases too (native/CMakeLists.txt).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/utils/text.h"

namespace {

using namespace tarnivelle::utils;

TEST(ToLower, OnlyAsciiLettersChange) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"VS-Canyon", "vs-canyon"},
      {"ALREADY lower 123 @[`{", "already lower 123 @[`{"},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      // Single-byte code-page letters with accents (0xC0 'À', 0xC9 'É') stay.
      {"\xC0\xC9Z", "\xC0\xC9z"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.in), c.out);
}

// A text and how EscapedText writes it.
struct Escaped {
  std::string text;
  const char* escaped;
};

void ExpectEscaped(std::initializer_list<Escaped> cases) {
  for (const Escaped& c : cases) EXPECT_EQ(EscapedText(c.text), c.escaped) << c.escaped;
}

// What a log line may quote of outside text: one line, valid UTF-8, bounded.
TEST(EscapedText, NothingOutsideEndsOrForgesALine) {
  ExpectEscaped({
      {"plain text, \\ and 'quotes'", "plain text, \\ and 'quotes'"},
      {"one\ntwo\r\nthree\tfour", "one\\ntwo\\r\\nthree\\tfour"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bad \xFF\xC3 lead", "bad \\xFF\\xC3 lead"},
      {"C1 \xC2\x85 and separators \xE2\x80\xA8\xE2\x80\xA9", "C1 \\u0085 and separators \\u2028\\u2029"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
  });
}

// Only well-formed UTF-8 passes as it is. A sequence that is not (a longer
// form of a shorter character, a UTF-16 surrogate, a value beyond U+10FFFF,
// a lead without all its continuation bytes, a continuation byte without a
// lead) is escaped byte by byte, so no reader of the log decodes a '/' or a
// line break out of it. The smallest and largest character of each length
// pass.
TEST(EscapedText, OnlyWellFormedUtf8PassesAsItIs) {
  ExpectEscaped({
      // Each length's smallest and largest character, and those around the surrogates.
      {"\xC2\x80", "\\u0080"},
      {"\xDF\xBF", "\xDF\xBF"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xED\x9F\xBF|\xEE\x80\x80", "\xED\x9F\xBF|\xEE\x80\x80"},
      // '/' and a line break in longer forms.
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xC1\x8A", "\\xC1\\x8A"},
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"\xE0\x80\x8A", "\\xE0\\x80\\x8A"},
      {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},  // U+07FF in three bytes
      {"\xF0\x80\x80\xAF", "\\xF0\\x80\\x80\\xAF"},
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},  // U+FFFF in four bytes
      // Surrogates, alone and as a pair.
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xED\xBF\xBF", "\\xED\\xBF\\xBF"},
      {"\xED\xA0\xBD\xED\xB8\x80", "\\xED\\xA0\\xBD\\xED\\xB8\\x80"},
      // Beyond U+10FFFF, and leads no character has.
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
      {"\xF8\x88\x80\x80\x80", "\\xF8\\x88\\x80\\x80\\x80"},
      // Cut short: at the end, and before another character.
      {"\xC3", "\\xC3"},
      {"\xF0\x9F\x98", "\\xF0\\x9F\\x98"},
      {"\xF0\x9F\x98x", "\\xF0\\x9F\\x98x"},
      {"\xE2\x82\n", "\\xE2\\x82\\n"},
      {"\xE2\xE2\x82\xAC", "\\xE2\xE2\x82\xAC"},
      // Continuation bytes with no lead.
      {"\x80", "\\x80"},
      {"a\xBF\xBF", "a\\xBF\\xBF"},
  });
}

TEST(QuotedText, QuotesABoundedPrefixAndTheWholeLength) {
  EXPECT_EQ(QuotedText("short"), "short");
  EXPECT_EQ(QuotedText(std::string(200, 'B')), std::string(200, 'B'));
  EXPECT_EQ(QuotedText(std::string(33u << 20, 'B')), std::string(200, 'B') + "... (34603008 bytes)");
  EXPECT_EQ(QuotedText("a\nb\nc", 2), "a\\n... (5 bytes)");
  // A multi-byte character that does not fit whole is left out, not cut.
  EXPECT_EQ(QuotedText("ab\xE2\x82\xAC", 4), "ab... (5 bytes)");
  // Escapes do not count against the prefix: the limit is of the text.
  EXPECT_EQ(QuotedText(std::string(3, '\0') + "x", 3), "\\x00\\x00\\x00... (4 bytes)");
}

}  // namespace
