// The login proof's rules, without the engine: the challenge, the checked
// view of an engine string, the proof and the URL that carries it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/client/base_add_contentcheck/login_proof.h"
#include "modules/client/base_add_contentcheck/package_rules.h"
#include "modules/base_add_contentcheck/package_folder.h"

namespace {

using contentcheck_test::ErrorOf;
using namespace tarnivelle::modules::client::base_add_contentcheck;

constexpr const char* kNoChallenge = "Server has no supported package integrity challenge. Update both DLLs.";

// Each case gives a challenge and either the 32 hex digits expected back or the error expected.
// The tests show the accepted shape: eight hex digits in either case, then ".ZPI4.", then 32
// lowercase hex digits. A wrong length, a wrong tag or a wrong separator gives kNoChallenge. With
// the right shape, any unit above 0x7F gives the non-ASCII error, even 0x80. Any other bad
// character gives the invalid-challenge error, including 0x7F, a space and an upper-case digit in
// the random part.
TEST(LoginChallenge, AcceptsOnlyTheTaggedForm) {
  struct Case {
    std::u16string challenge;
    std::string randomValue;  // expected, when error is empty
    std::string error;
  };
  // Thirty-two digits, so substr(1) gives a random part of 31 and the appended "0" gives 33, one
  // each side of the only accepted length.
  const std::u16string random = u"00112233445566778899aabbccddeeff";
  const Case cases[] = {
      {u"0aB1c2D3.ZPI4." + random, "00112233445566778899aabbccddeeff", ""},
      {u"ABCDEF09.ZPI4.ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff", ""},
      {u"0aB1c2D3.ZPI4.00112233445566778899aAbbccddeeff", "", "Invalid native package challenge"},
      {u"0aB1c2D3.ZPI4." + random.substr(1), "", kNoChallenge},
      {u"0aB1c2D3.ZPI4." + random + u"0", "", kNoChallenge},
      {u"0aB1c2D3.zpi4." + random, "", kNoChallenge},
      {u"0aB1c2D3-ZPI4." + random, "", kNoChallenge},
      {u"0aB1c2D3", "", kNoChallenge},
      {u"", "", kNoChallenge},
      {u"0aB1c2G3.ZPI4." + random, "", "Invalid native package challenge"},
      {u"0aB1c2 3.ZPI4." + random, "", "Invalid native package challenge"},
      {u"0aB1c2g3.ZPI4." + random, "", "Invalid native package challenge"},
      {u"0aB1c2:3.ZPI4." + random, "", "Invalid native package challenge"},
      {u"0aB1c2@3.ZPI4." + random, "", "Invalid native package challenge"},
      {u"0aB1c2D3.ZPI4.00112233445566778899aabbccddeef\u0080", "", "Non-ASCII integrity field"},
      {u"0aB1c2D3.ZPI4.00112233445566778899aabbccddeef\u007f", "", "Invalid native package challenge"},
      {u"0aB1c2D3.ZPI4.0011223344556677889\u00e9aabbccddeeff", "", "Non-ASCII integrity field"},
      {u"0aB1c2D3.ZPI4.00112233445566778899aabbccddeef\u0100", "", "Non-ASCII integrity field"},
      {u"0aB1c2D3.ZPI4.00112233445566778899aabbccddeef ", "", "Invalid native package challenge"},
  };
  for (const Case& c : cases) {
    // Narrows each unit to a char, so non-ASCII units print altered; this touches only the trace,
    // not the value under test.
    SCOPED_TRACE(testing::PrintToString(std::string(c.challenge.begin(), c.challenge.end())));
    if (c.error.empty()) {
      EXPECT_EQ(ParseNativeChallenge(c.challenge), c.randomValue);
    } else {
      EXPECT_EQ(ErrorOf([&] { ParseNativeChallenge(c.challenge); }), c.error);
    }
  }
}

// The count includes the terminating NUL: "abc" has count 4, and maxLength 3 passes while 2 does
// not. A capacity below the count, or a negative count, is a size error. A count of 0 yields an
// empty string even with a null pointer. A null pointer with a nonzero count, or a unit at count-1
// that is not NUL, is a buffer error. A NUL before that last unit is a terminator error.
TEST(LoginChallenge, EngineStringsAreCheckedBeforeTheyAreRead) {
  const char16_t text[] = u"abc";             // count 4
  const char16_t inner[] = u"ab\0c";          // a NUL before the end
  // Has no NUL at index 3, so with count 4 the last counted unit is 'd' and the buffer is refused.
  const char16_t unterminated[] = {u'a', u'b', u'c', u'd'};
  struct Case {
    const char16_t* data;
    std::int32_t count;
    std::int32_t capacity;
    std::size_t maxLength;
    std::u16string expected;
    std::string error;
  };
  const Case cases[] = {
      {text, 4, 4, 3, u"abc", ""},
      {text, 4, 10, 64, u"abc", ""},
      {nullptr, 0, 0, 64, u"", ""},
      {text, 0, 4, 64, u"", ""},
      {text, 4, 4, 2, u"", "Invalid native string size"},
      {text, 4, 3, 64, u"", "Invalid native string size"},
      {text, -1, 4, 64, u"", "Invalid native string size"},
      {nullptr, 4, 4, 64, u"", "Invalid native string buffer"},
      {unterminated, 4, 4, 64, u"", "Invalid native string buffer"},
      {inner, 5, 5, 64, u"", "Invalid native string terminator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", capacity " << c.capacity << ", max " << c.maxLength);
    if (c.error.empty()) {
      EXPECT_EQ(NativeStringView(c.data, c.count, c.capacity, c.maxLength), c.expected);
    } else {
      EXPECT_EQ(ErrorOf([&] { NativeStringView(c.data, c.count, c.capacity, c.maxLength); }), c.error);
    }
  }
}

// The key is what comes before the first '=', or the whole option if it has none. It counts only
// if it equals "cid" in any case, so a prefix, a suffix, a leading space or a "CID" value does not
// count. The narrow and wide forms must agree.
TEST(LoginProof, TheOptionKeyCidInAnyCaseIsACidOption) {
  struct Case {
    const char* option;
    bool cid;
  };
  const Case cases[] = {
      {"CID=4-00", true}, {"cid=old", true},  {"Cid", true},     {"cId=", true},  {"CID=a=b", true},
      {"CIDX=1", false},  {"CIDX", false},    {"CI=1", false},   {"", false},     {"Name=CID", false},
      {"XCID=1", false},  {" CID=1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCidOption(c.option), c.cid) << c.option;
    const std::string narrow = c.option;
    // Widens each char one to one, which is exact because every option here is ASCII.
    EXPECT_EQ(IsCidOptionW(std::u16string(narrow.begin(), narrow.end())), c.cid) << c.option;
  }
}

TEST(LoginProof, TheUrlCarriesTheProofAsItsLastOption) {
  const std::string proof = "4-" + std::string(64, 'b');
  const std::u16string p(proof.begin(), proof.end());
  struct Case {
    std::u16string url;
    std::u16string expected;
    std::string error;
  };
  // The proof is 66 units and "?CID=" is 5, so longest plus both is exactly kMaxLoginUrlLength
  // units, the largest result accepted; one more 'm' is refused.
  const std::u16string longest(kMaxLoginUrlLength - 5 - p.size(), u'm');
  const Case cases[] = {
      {u"Map?Name=P?cid=old?Team=1#frag", u"Map?Name=P?Team=1?CID=" + p + u"#frag", ""},
      {u"Map", u"Map?CID=" + p, ""},
      {u"Map#frag?x=1", u"Map?CID=" + p + u"#frag?x=1", ""},
      {u"Map?CID", u"Map?CID=" + p, ""},
      {u"Map?CIDX=1?Cid=2", u"Map?CIDX=1?CID=" + p, ""},
      {u"Map?a=1??b=2", u"Map?a=1??b=2?CID=" + p, ""},
      {u"Map?", u"Map??CID=" + p, ""},
      {u"", u"?CID=" + p, ""},
      {u"#", u"?CID=" + p + u"#", ""},
      {longest, longest + u"?CID=" + p, ""},
      {longest + u"x", u"", "Login URL is too long"},
      {std::u16string(kMaxLoginUrlLength, u'm'), u"", "Login URL is too long"},
      {std::u16string(kMaxLoginUrlLength + 1, u'm'), u"", "Login URL is too long"},
      {u"Map?CID=" + std::u16string(kMaxLoginUrlLength - 8, u'0'), u"Map?CID=" + p, ""},
  };
  for (const Case& c : cases) {
    // Prints at most 40 units, because several URLs here are near kMaxLoginUrlLength long.
    SCOPED_TRACE(testing::PrintToString(std::string(c.url.begin(), c.url.begin() + std::min<std::size_t>(c.url.size(), 40))));
    if (c.error.empty()) {
      EXPECT_EQ(BuildLoginUrl(c.url, proof), c.expected);
    } else {
      EXPECT_EQ(ErrorOf([&] { BuildLoginUrl(c.url, proof); }), c.error);
    }
  }
}

// The response is "4-" followed by 64 lowercase hex digits, and the same inputs give the same
// response. One bit of the id, the last fingerprint digit or the first random digit changed each
// gives a different response, so the set holds four.
TEST(LoginProof, TheResponseDependsOnEveryInput) {
  const std::string fingerprint = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string random = "0123456789abcdef0123456789abcdef";
  PlayerId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i);

  const std::string response = ComputeLoginResponse(id, fingerprint, random);
  ASSERT_EQ(response.substr(0, 2), "4-");
  EXPECT_TRUE(IsLowerHex(response.substr(2), 64)) << response;
  EXPECT_EQ(ComputeLoginResponse(id, fingerprint, random), response);

  PlayerId otherId = id;
  otherId[15] ^= 1;
  std::string otherFingerprint = fingerprint;
  otherFingerprint[63] = '0';
  std::string otherRandom = random;
  otherRandom[0] = '1';
  const std::set<std::string> responses = {response, ComputeLoginResponse(otherId, fingerprint, random),
                                           ComputeLoginResponse(id, otherFingerprint, random),
                                           ComputeLoginResponse(id, fingerprint, otherRandom)};
  EXPECT_EQ(responses.size(), 4u);
}

// The fingerprint must be exactly 64 and the random value exactly 32 lowercase hex digits. Any
// other length, an upper-case digit or a non-hex letter throws the same error.
TEST(LoginProof, AnUnusableFingerprintOrRandomValueMakesNoResponse) {
  const std::string fingerprint(64, 'a');
  const std::string random(32, 'b');
  const PlayerId id{};
  struct Case {
    std::string fingerprint;
    std::string random;
  };
  const Case cases[] = {
      {"", random},
      {fingerprint.substr(1), random},
      {fingerprint + "a", random},
      {std::string(63, 'a') + "A", random},
      {std::string(63, 'a') + "g", random},
      {fingerprint, random.substr(1)},
      {fingerprint, std::string(31, 'b') + "B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ComputeLoginResponse(id, c.fingerprint, c.random); }),
              "Invalid package fingerprint/challenge")
        << c.fingerprint << " / " << c.random;
  }
}

// Layout checked here: bytes 0–22 hold kLoginLabel, byte 23 is zero, bytes 24–55 hold the 32
// random characters as text, and the id's bytes start at 56.
TEST(LoginProof, TheMessageIsLabelZeroRandomValueAndId) {
  PlayerId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xF0 + i);
  const std::string random = "ffeeddccbbaa99887766554433221100";
  const auto message = LoginMessage(id, random);
  // This passes only if kLoginLabel is exactly 23 characters long.
  EXPECT_EQ(std::string(message.begin(), message.begin() + 23), kLoginLabel);
  EXPECT_EQ(message[23], 0);
  EXPECT_EQ(std::string(message.begin() + 24, message.begin() + 56), random);
  EXPECT_TRUE(std::equal(id.begin(), id.end(), message.begin() + 56));
}

}  // namespace
