// The fingerprint's selection rules, without files: the selection text, the
// wildcard matcher and which keys the patterns take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "modules/client/base_add_contentcheck/package_rules.h"
#include "modules/base_add_contentcheck/package_folder.h"

namespace {

using namespace tarnivelle::modules::client::base_add_contentcheck;

// The patterns are what ParseSelection must return when error is empty; otherwise error is the
// message it must throw.
struct SelectionCase {
  std::string text;
  std::vector<std::string> patterns;  // expected, when error is empty
  std::string error;
};

// Puts the separator only between copies: Repeat("p", 3, ",") gives "p,p,p".
std::string Repeat(std::string_view piece, int times, std::string_view separator) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    if (i > 0) text += separator;
    text += piece;
  }
  return text;
}

// Each piece is trimmed of spaces and tabs, lowercased, and has its backslashes turned into
// slashes. An empty piece before the last gives "Empty selection pattern!", a trailing empty piece
// gives "Empty pattern!", and empty text gives "Empty selection!". A 256-character piece and 32
// pieces are the largest accepted.
TEST(PackageSelection, ParsesTheSelectionText) {
  // 252 + 4 = 256 characters, the longest piece accepted; appending "y" makes 257 and is refused.
  const std::string piece256 = std::string(252, 'x') + ".upk";
  const std::vector<SelectionCase> cases = {
      {"VantorGame.upk,*_SF.upk,VS-*.upk, CO-*.upk", {"vantorgame.upk", "*_sf.upk", "vs-*.upk", "co-*.upk"}, ""},
      {" CO-*.upk ", {"co-*.upk"}, ""},
      {"\tSub\\Deep\\A.UPK\t", {"sub/deep/a.upk"}, ""},
      {"a.upk,,b.upk", {}, "Content: Empty selection pattern!"},
      {" \t,a.upk", {}, "Content: Empty selection pattern!"},
      {",", {}, "Content: Empty selection pattern!"},
      {"a.upk,b.upk,", {}, "Content: Empty pattern!"},
      {"", {}, "Content: Empty selection!"},
      {piece256, {piece256}, ""},
      {piece256 + "y", {}, "Content: Selection is too large!"},
      {Repeat("p", 32, ","), std::vector<std::string>(32, "p"), ""},
      {Repeat("p", 33, ","), {}, "Content: Selection is too large!"},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE("selection: " + c.text.substr(0, 60));
    if (c.error.empty()) {
      EXPECT_EQ(ParseSelection(c.text), c.patterns);
    } else {
      EXPECT_EQ(contentcheck_test::ErrorOf([&] { ParseSelection(c.text); }), c.error);
    }
  }
}

// '*' matches any run, including an empty one and one holding '/'. '?' matches exactly one
// character. The match is anchored at both ends, so "vs-x.upk.bak" and "xvs-a.upk" fail, and the
// empty pattern matches only empty text.
TEST(PackageSelection, WildcardsMatchRunsAndSingleCharacters) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"vs-*.upk", "vs-x.upk", true},
      {"vs-*.upk", "vs-.upk", true},
      {"vs-*.upk", "vsx.upk", false},
      {"vs-*.upk", "vs-x.upk.bak", false},
      {"vs-*.upk", "xvs-a.upk", false},
      {"*_sf.upk", "front_sf.upk", true},
      {"*_sf.upk", "frontsf.upk", false},
      {"*_sf.upk", "a_sf_sf.upk", true},
      {"?.upk", "a.upk", true},
      {"?.upk", ".upk", false},
      {"?.upk", "ab.upk", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},
      {"**", "", true},
      {"*", "sub/deep/x", true},
      {"", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.pattern, c.text), c.matches) << c.pattern << " against " << c.text;
  }
}

TEST(PackageSelection, PatternsWithASlashMatchTheWholeKey) {
  struct Case {
    std::vector<std::string> patterns;
    const char* key;
    bool selected;
  };
  const Case cases[] = {
      {{"sub/*.upk"}, "sub/a.upk", true},
      {{"sub/*.upk"}, "sub/deep/a.upk", true},
      {{"sub/*.upk"}, "a.upk", false},
      {{"sub/*.upk"}, "other/sub/a.upk", false},
      {{"*.upk"}, "sub/deep/a.upk", true},
      {{"a.upk"}, "sub/a.upk", true},
      {{"vs-*.upk", "co-*.upk"}, "menus/co-x.upk", true},
      {{"vs-*.upk", "co-*.upk"}, "co-menus/x.upk", false},
  };
  for (const Case& c : cases) {
    const std::string key = c.key;
    // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the file name is the whole key.
    const std::string fileName = key.substr(key.rfind('/') + 1);
    EXPECT_EQ(MatchesSelection(c.patterns, key, fileName), c.selected) << c.patterns[0] << " against " << key;
  }
}

// A slash-free literal matches a key that equals it or ends in "/" plus it. A literal with a slash
// must equal the whole key. A pattern holding '*' or '?' is not literal.
TEST(PackageSelection, LiteralPatternsNameOnePackage) {
  struct Case {
    const char* pattern;
    const char* key;
    bool matches;
  };
  const Case cases[] = {
      {"vantorgame.upk", "vantorgame.upk", true},
      {"vantorgame.upk", "sub/vantorgame.upk", true},
      {"vantorgame.upk", "vantorgame.upk.upk", false},
      {"sub/vantorgame.upk", "sub/vantorgame.upk", true},
      {"sub/vantorgame.upk", "deep/sub/vantorgame.upk", false},
      {"sub/vantorgame.upk", "vantorgame.upk", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesLiteralPattern(c.pattern, c.key), c.matches) << c.pattern << " against " << c.key;
  }
  EXPECT_TRUE(IsLiteralPattern("vantorgame.upk"));
  EXPECT_FALSE(IsLiteralPattern("vs-*.upk"));
  EXPECT_FALSE(IsLiteralPattern("vs-?.upk"));
}

// Only bytes A–Z change: the UTF-8 bytes C3 9C and the neighbours '@', '[', '`' and '{' pass
// through unchanged.
TEST(PackageSelection, KeysLowerOnlyAsciiLetters) {
  EXPECT_EQ(ToLowerAscii("VS-\xC3\x9C" "BER.UPK"), "vs-\xC3\x9C" "ber.upk");
  EXPECT_EQ(ToLowerAscii("@[`{AZaz09"), "@[`{azaz09");
}

// Byte i holds i*8+7, so the hex starts 07, 0f, 17. The 64 digits mean 32 bytes, so the last two
// are 247 and 255, giving "f7ff". Digest{0xFF} sets only the first byte, which gives "ff00".
TEST(PackageSelection, HexDigitsAreLowercaseAndCounted) {
  struct Case {
    std::string text;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"0123456789abcdef", 16, true},
      {"0123456789abcdeF", 16, false},
      {"0123456789abcdeg", 16, false},
      {"0123456789abcde", 16, false},
      {"", 0, true},
      {"0", 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLowerHex(c.text, c.length), c.valid) << c.text;

  Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 8 + 7);
  const std::string hex = ToHex(digest);
  ASSERT_TRUE(IsLowerHex(hex, 64));
  EXPECT_EQ(hex.substr(0, 6), "070f17");
  EXPECT_EQ(hex.substr(60), "f7ff");
  EXPECT_EQ(ToHex(Digest{0xFF}).substr(0, 4), "ff00");
}

}  // namespace
