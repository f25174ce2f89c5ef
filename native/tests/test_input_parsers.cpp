// The readers of pipe messages and join links, as the native build runs
// them: the bytes a launcher writes, the text the join then checks, and the
// server-listing fields the join reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ipcbridge/pipe_message.h"
#include "modules/client/base_add_ipcbridge/join_request.h"

namespace {

using tarnivelle::ReadPipeMessage;
namespace join = tarnivelle::modules::client::base_add_ipcbridge;

std::vector<std::uint8_t> Utf16Le(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST(PipeMessage, OnlyWholeUtf16UrlsOfTheServerSchemeAreRead) {
  const std::u16string link = u"tarnivelle://server/0a1B2c3D-0000-4000-8000-00000000abcd";
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<std::u16string> url;
  } cases[] = {
      {"a join link", Utf16Le(link), link},
      {"the prefix alone", Utf16Le(u"tarnivelle://server/"), u"tarnivelle://server/"},
      {"units above ASCII are kept", Utf16Le(u"tarnivelle://server/\u00e9\u4e2d"), u"tarnivelle://server/\u00e9\u4e2d"},
      {"an odd byte count", [&] { auto b = Utf16Le(link); b.push_back('x'); return b; }(), std::nullopt},
      {"shorter than the prefix", Utf16Le(u"tarnivelle://serv"), std::nullopt},
      {"another scheme", Utf16Le(u"https://server/0a1b"), std::nullopt},
      {"the prefix in another case", Utf16Le(u"Tarnivelle://server/x"), std::nullopt},
      // The same ASCII bytes, but read as one byte per character.
      {"eight-bit text", std::vector<std::uint8_t>(link.begin(), link.end()), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadPipeMessage(c.bytes.data(), c.bytes.size()), c.url);
  }
}

TEST(JoinLink, OnlyAGuidAfterThePrefixIsAServerToJoin) {
  const struct {
    const char* what;
    std::wstring pipeUrl;
    std::string joinText;  // what the join then checks
    bool isGuid;
  } cases[] = {
      {"a GUID", L"tarnivelle://server/0A1B2C3D-0000-4000-8000-00000000ABCD", "0A1B2C3D-0000-4000-8000-00000000ABCD",
       true},
      {"a path instead", L"tarnivelle://server/../../admin", "../../admin", false},
      // A unit that would narrow to "/" when cut to its low byte stays harmless.
      {"a wide slash", L"tarnivelle://server/0a1b2c3d-0000-4000-8000-00000000ab\u012f", std::string(
          "0a1b2c3d-0000-4000-8000-00000000ab\x1A"), false},
      {"a GUID and more", L"tarnivelle://server/0a1b2c3d-0000-4000-8000-00000000abcd/x",
       "0a1b2c3d-0000-4000-8000-00000000abcd/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = join::JoinTextOfPipeUrl(c.pipeUrl);
    EXPECT_EQ(text, c.joinText);
    EXPECT_EQ(join::IsServerGuid(text), c.isGuid);
  }
  EXPECT_EQ(join::ServerGuidOfLink("tarnivelle://server/0A1B2C3D-0000-4000-8000-00000000ABCD"),
            "0a1b2c3d-0000-4000-8000-00000000abcd");
  EXPECT_EQ(join::ServerGuidOfLink("tarnivelle://server/0A1B2C3D-0000-4000-8000-00000000ABC"), std::nullopt);
  EXPECT_EQ(join::ServerGuidOfLink("tarnivelle://other/0A1B2C3D-0000-4000-8000-00000000ABCD"), std::nullopt);
}

TEST(JoinOption, AnEmptyValueIsNoValue) {
  const struct {
    const char* commandLine;
    std::optional<std::string> value;
  } cases[] = {
      {"Map?JoinServerGuid=abc?x -login=1", "abc"},
      {"Map?JoinServerGuid=", std::nullopt},
      // Found by the fuzzer: the next option right after "=".
      {"Map?JoinServerGuid=?x", std::nullopt},
      {"Map?JoinServerGuid=?JoinServerGuid=abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(join::GetUrlOption(c.commandLine, "JoinServerGuid"), c.value) << c.commandLine;
}

TEST(ServerListingFields, WrappedAndPlainDocumentsReadAlike) {
  const auto plain = nlohmann::json::parse(
      R"({"_id":"g1","Users":[1,2],"Port":"7777","DeveloperData":{"MatchState":"3","bIgnoreMMR":"TRUE"}})");
  const auto wrapped = nlohmann::json{{"Result", plain}, {"Status", 200}};
  for (const auto& document : {plain, wrapped}) {
    const join::ListingFields f = join::ReadListing(document);
    EXPECT_EQ(f.guid, "g1");
    EXPECT_EQ(f.userCount, 2);
    EXPECT_EQ(f.port, 7777);
    EXPECT_EQ(f.matchState, 3);
    EXPECT_TRUE(f.ignoreMmr);
  }
  // Not an object at all: every field keeps its default.
  const join::ListingFields none = join::ReadListing(nlohmann::json::array({1, 2}));
  EXPECT_EQ(none.guid, "");
  EXPECT_EQ(none.userCount, 0);
  EXPECT_EQ(none.matchState, 0);
}

}  // namespace
