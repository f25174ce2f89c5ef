// The readers of outside input as the native build runs them: the bytes a
// launcher writes, the text the join then checks as a server GUID, the
// server-listing fields the join reads, the service address and the
// redirects the backend client follows, the bytes the package fingerprint
// hashes and the login proof over them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http-client/origin.h"
#include "core/ipcbridge/pipe_message.h"
#include "http-client/service_uris.h"
#include "modules/client/base_add_contentcheck/login_proof.h"
#include "modules/client/base_add_contentcheck/package_rules.h"
#include "modules/client/base_add_ipcbridge/join_request.h"
#include "modules/client/base_add_ipcbridge/listing_fields.h"
#include "modules/base_add_contentcheck/package_folder.h"

namespace {

using tarnivelle::ReadPipeMessage;
namespace join = tarnivelle::modules::client::base_add_ipcbridge;
namespace backend = tarnivelle::backend;
namespace contentcheck = tarnivelle::modules::client::base_add_contentcheck;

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
      {"the prefix's last character wrong", Utf16Le(u"tarnivelle://server?0a1b"), std::nullopt},
      // The same ASCII bytes, but read as one byte per character.
      {"eight-bit text", std::vector<std::uint8_t>(link.begin(), link.end()), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* refusal = nullptr;
    EXPECT_EQ(ReadPipeMessage(c.bytes.data(), c.bytes.size(), &refusal), c.url);
    // A dropped message says why, for its log line.
    if (c.url) {
      EXPECT_EQ(refusal, nullptr);
    } else {
      EXPECT_STREQ(refusal, c.bytes.size() % 2 != 0 ? "an odd number of bytes" : "not a server URL");
    }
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
      // Only a prefix at the start is taken off.
      {"the prefix later", L"x/tarnivelle://server/0a1b2c3d-0000-4000-8000-00000000abcd",
       "x/tarnivelle://server/0a1b2c3d-0000-4000-8000-00000000abcd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = join::JoinTextOfPipeUrl(c.pipeUrl);
    EXPECT_EQ(text, c.joinText);
    EXPECT_EQ(join::IsServerGuid(text), c.isGuid);
  }
  // ASCII stays, every unit above it becomes the same harmless mark.
  EXPECT_EQ(join::NarrowAscii(L"\u0001/\u007f\u0080\u00af\u00ff\u0100\u012f\uffff"), "\x01/\x7f\x1A\x1A\x1A\x1A\x1A\x1A");
  EXPECT_EQ(join::ServerGuidOfLink("tarnivelle://server/0A1B2C3D-0000-4000-8000-00000000ABCD"),
            "0a1b2c3d-0000-4000-8000-00000000abcd");
  EXPECT_EQ(join::ServerGuidOfLink("tarnivelle://server/0A1B2C3D-0000-4000-8000-00000000ABC"), std::nullopt);
  EXPECT_EQ(join::ServerGuidOfLink("tarnivelle://other/0A1B2C3D-0000-4000-8000-00000000ABCD"), std::nullopt);
}

TEST(ServerGuid, EachPlaceTakesOnlyItsOwnCharacters) {
  const std::string guid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  ASSERT_TRUE(join::IsServerGuid(guid));
  // Hexadecimal digits of either case pass wherever a digit goes; the
  // characters next to their ranges, a dash and the narrowing's mark do not.
  const std::string digits = "09afAF";
  const std::string others = std::string("/:@G`g-x \x1A") + '\xFF' + '\0';
  for (const std::size_t at : {0u, 7u, 9u, 14u, 19u, 24u, 35u}) {
    for (const char c : digits) {
      std::string text = guid;
      text[at] = c;
      EXPECT_TRUE(join::IsServerGuid(text)) << text;
    }
    for (const char c : others) {
      std::string text = guid;
      text[at] = c;
      EXPECT_FALSE(join::IsServerGuid(text)) << "character " << int(static_cast<unsigned char>(c)) << " at " << at;
    }
  }
  // The dashes are in their four places and nowhere else.
  for (const std::size_t at : {8u, 13u, 18u, 23u}) {
    for (const char c : {'0', 'a', '_'}) {
      std::string text = guid;
      text[at] = c;
      EXPECT_FALSE(join::IsServerGuid(text)) << text;
    }
  }
  EXPECT_FALSE(join::IsServerGuid("0a1b2c3d4-e5f-6a7b-8c9d-0e1f2a3b4c5d"));
  for (const std::string& length : {guid.substr(1), guid + "0", guid + '\0', std::string()}) {
    EXPECT_FALSE(join::IsServerGuid(length)) << length;
  }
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
      // Only what comes before " -login" is the map's URL.
      {"Map -login ?JoinServerGuid=abc", std::nullopt},
      {"Map?JoinServerGuid=abc -login=1?x", "abc"},
      {"Map?joinserverguid=abc", std::nullopt},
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

TEST(ServerListingFields, EveryFieldComesFromItsOwnKey) {
  const join::ListingFields f = join::ReadListing(nlohmann::json::parse(R"({"Status":200,"Result":{
      "Guid":"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d","_id":"other","ServerName":"Stand-in Arena","Map":"CO-Frozen",
      "GameType":"TeamDeathmatch","VoiceChannelListing":"vc-1","Users":[1,2],"MaxUsers":16,
      "Endpoint":"203.0.113.7","Port":"7777","ServerRanking":3,"ServerScore":-4,"Region":"EU",
      "Roles":"any","GameVersion":"1.2.3","AlwaysShowInRegion":true,"RatingUnlocked":"1","Status":9,
      "DeveloperData":{"AveragePilotLevel":22,"PasswordHash":"ph","bIgnoreMMR":1,"MatchState":1}}})"));
  EXPECT_EQ(f.guid, "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
  EXPECT_EQ(f.serverName, "Stand-in Arena");
  EXPECT_EQ(f.map, "CO-Frozen");
  EXPECT_EQ(f.gameType, "TeamDeathmatch");
  EXPECT_EQ(f.voiceChannelListing, "vc-1");
  EXPECT_EQ(f.userCount, 2);
  EXPECT_EQ(f.maxUsers, 16);
  EXPECT_EQ(f.endpoint, "203.0.113.7");
  EXPECT_EQ(f.port, 7777);
  EXPECT_EQ(f.serverRanking, 3);
  EXPECT_EQ(f.serverScore, -4);
  EXPECT_EQ(f.averagePilotLevel, 22);
  EXPECT_EQ(f.region, "EU");
  EXPECT_EQ(f.roles, "any");
  EXPECT_EQ(f.gameVersion, "1.2.3");
  EXPECT_TRUE(f.alwaysShowInRegion);
  EXPECT_TRUE(f.ratingUnlocked);
  EXPECT_EQ(f.passwordHash, "ph");
  EXPECT_TRUE(f.ignoreMmr);
  EXPECT_EQ(f.matchState, 1);
}

TEST(ServerListingFields, ValuesAreConvertedAsTheGameReadsThem) {
  const struct {
    const char* json;
    std::function<void(const join::ListingFields&)> check;
  } cases[] = {
      {R"({"Users":[1,2,3],"UserCount":10})", [](const auto& f) { EXPECT_EQ(f.userCount, 3); }},
      {R"({"Users":"many","UserCount":"12","MaxUsers":4294967295})",
       [](const auto& f) {
         EXPECT_EQ(f.userCount, 12);
         EXPECT_EQ(f.maxUsers, 0);  // not wrapped: out of range
         EXPECT_EQ(f.refused, "MaxUsers");
         EXPECT_STREQ(f.refusedWhy, "is out of range");
       }},
      {R"({"Port":7777.0})", [](const auto& f) { EXPECT_EQ(f.port, 0); }},
      {R"({"Port":"2147483647","MaxUsers":"-2147483648"})",
       [](const auto& f) {
         EXPECT_EQ(f.port, 2147483647);
         EXPECT_EQ(f.maxUsers, -2147483647 - 1);
         EXPECT_EQ(f.refused, "");
       }},
      {R"({"Port":"2147483648","MaxUsers":"-2147483649","ServerRanking":"x7","ServerScore":""})",
       [](const auto& f) {
         EXPECT_EQ(f.port, 0);
         EXPECT_EQ(f.maxUsers, 0);
         EXPECT_EQ(f.serverRanking, 0);
         EXPECT_EQ(f.serverScore, 0);
         EXPECT_EQ(f.refused, "MaxUsers");  // the first one read
       }},
      {R"({"Port":"99999999999","MaxUsers":[16],"ServerRanking":" 5","ServerScore":true})",
       [](const auto& f) {
         EXPECT_EQ(f.port, 0);
         EXPECT_EQ(f.maxUsers, 0);
         EXPECT_EQ(f.serverRanking, 5);
         EXPECT_EQ(f.serverScore, 0);
         EXPECT_EQ(f.refused, "Port");
       }},
      {R"({"AlwaysShowInRegion":"TRUE","RatingUnlocked":2})",
       [](const auto& f) {
         EXPECT_TRUE(f.alwaysShowInRegion);
         EXPECT_TRUE(f.ratingUnlocked);
       }},
      {R"({"AlwaysShowInRegion":"yes","RatingUnlocked":0,"DeveloperData":{"bIgnoreMMR":"true "}})",
       [](const auto& f) {
         EXPECT_FALSE(f.alwaysShowInRegion);
         EXPECT_FALSE(f.ratingUnlocked);
         EXPECT_FALSE(f.ignoreMmr);
       }},
      {R"({"AlwaysShowInRegion":-1,"RatingUnlocked":18446744073709551615})",
       [](const auto& f) {
         EXPECT_TRUE(f.alwaysShowInRegion);
         EXPECT_TRUE(f.ratingUnlocked);
       }},
      {R"({"AlwaysShowInRegion":"0","RatingUnlocked":[1],"DeveloperData":{"bIgnoreMMR":false}})",
       [](const auto& f) {
         EXPECT_FALSE(f.alwaysShowInRegion);
         EXPECT_FALSE(f.ratingUnlocked);
         EXPECT_FALSE(f.ignoreMmr);
       }},
      // A match state or port outside its field is named, not wrapped into it.
      {R"({"DeveloperData":{"MatchState":256}})",
       [](const auto& f) {
         EXPECT_EQ(f.matchState, 0);
         EXPECT_EQ(f.refused, "MatchState");
       }},
      {R"({"Status":3,"DeveloperData":{"MatchState":257}})",
       [](const auto& f) {
         EXPECT_EQ(f.matchState, 0);
         EXPECT_EQ(f.refused, "MatchState");
       }},
      {R"({"DeveloperData":{"MatchState":-1}})", [](const auto& f) { EXPECT_EQ(f.refused, "MatchState"); }},
      {R"({"Status":259})", [](const auto& f) { EXPECT_EQ(f.refused, "Status"); }},
      {R"({"Status":255,"DeveloperData":{"MatchState":null}})",
       [](const auto& f) {
         EXPECT_EQ(f.matchState, 255);
         EXPECT_EQ(f.refused, "");
       }},
      {R"({"Endpoint":"e","Port":18446744073709551615})",
       [](const auto& f) {
         EXPECT_EQ(f.port, 0);
         EXPECT_EQ(f.refused, "Port");
       }},
      {R"({"ServerScore":-2147483649,"AveragePilotLevel":1})", [](const auto& f) { EXPECT_EQ(f.refused, "ServerScore"); }},
      {R"({"Status":5,"DeveloperData":"x","PasswordHash":"top","AveragePilotLevel":9,"bIgnoreMMR":true})",
       [](const auto& f) {
         EXPECT_EQ(f.matchState, 5);
         EXPECT_EQ(f.passwordHash, "");
         EXPECT_EQ(f.averagePilotLevel, 0);
         EXPECT_FALSE(f.ignoreMmr);
       }},
      {R"({"Status":5,"DeveloperData":{"MatchState":"2","PasswordHash":"h","bIgnoreMMR":true,"AveragePilotLevel":40}})",
       [](const auto& f) {
         EXPECT_EQ(f.matchState, 2);
         EXPECT_EQ(f.passwordHash, "h");
         EXPECT_TRUE(f.ignoreMmr);
         EXPECT_EQ(f.averagePilotLevel, 40);
       }},
      {R"({"_id":"abc","ServerName":7,"Map":true,"GameType":false,"Region":null,"Roles":-3000000000})",
       [](const auto& f) {
         EXPECT_EQ(f.guid, "abc");
         EXPECT_EQ(f.serverName, "7");
         EXPECT_EQ(f.map, "1");
         EXPECT_EQ(f.gameType, "0");
         EXPECT_EQ(f.region, "");
         EXPECT_EQ(f.roles, "1294967296");
       }},
      {R"({"Guid":1,"_id":"abc"})", [](const auto& f) { EXPECT_EQ(f.guid, "1"); }},
      {R"({"Result":"x","Guid":"g"})", [](const auto& f) { EXPECT_EQ(f.guid, "g"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    c.check(join::ReadListing(nlohmann::json::parse(c.json)));
  }
}

// A join needs somewhere to go: an endpoint and a port in 1-65535.
TEST(ServerListingFields, OnlyAnEndpointAndAPortIn1To65535CanBeJoined) {
  const struct {
    const char* json;
    bool joinable;
  } cases[] = {
      {R"({"Endpoint":"203.0.113.7","Port":7777})", true},
      {R"({"Endpoint":"203.0.113.7","Port":"1"})", true},
      {R"({"Endpoint":"203.0.113.7","Port":65535})", true},
      {R"({"Status":200,"Result":{"Endpoint":"203.0.113.7","Port":7777}})", true},
      {R"({"Status":1})", false},
      {R"({"Status":200,"Result":[1,2,3]})", false},
      {R"({"Endpoint":"","Port":7777})", false},
      {R"({"Endpoint":"203.0.113.7"})", false},
      {R"({"Endpoint":"203.0.113.7","Port":0})", false},
      {R"({"Endpoint":"203.0.113.7","Port":65536})", false},
      {R"({"Endpoint":"203.0.113.7","Port":-7777})", false},
      {R"({"Endpoint":"203.0.113.7","Port":18446744073709551615})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join::HasServerAddress(join::ReadListing(nlohmann::json::parse(c.json))), c.joinable) << c.json;
  }
}

// A number given as text is read whole or not at all: "7777junk" is no port
// 7777, and a listing with such a field is refused like one out of range.
TEST(ServerListingFields, ANumberGivenAsTextMustBeWhollyANumber) {
  const struct {
    const char* text;
    std::int32_t port;      // read, or 0
    const char* refusedWhy;  // or "" when read
  } cases[] = {
      {"7777", 7777, ""},
      {" 7777", 7777, ""},  // leading white space, as the standard conversion reads it
      {"+7777", 7777, ""},
      {"007777", 7777, ""},
      {"-7777", -7777, ""},
      {"7777junk", 0, "is not wholly a number"},
      {"7777 ", 0, "is not wholly a number"},
      {"7777.0", 0, "is not wholly a number"},
      {"0x1E61", 0, "is not wholly a number"},
      {"1e3", 0, "is not wholly a number"},
      {"junk", 0, "is not wholly a number"},
      {"", 0, "is not wholly a number"},
      {"99999999999", 0, "is out of range"},
      {"99999999999999999999junk", 0, "is not wholly a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const join::ListingFields f = join::ReadListing(nlohmann::json{{"Port", c.text}});
    EXPECT_EQ(f.port, c.port);
    EXPECT_EQ(f.refused, *c.refusedWhy != '\0' ? "Port" : "");
    EXPECT_STREQ(f.refusedWhy, c.refusedWhy);
  }
  // A text with a zero byte inside is not read up to it.
  const join::ListingFields zero = join::ReadListing(nlohmann::json{{"Port", std::string("7777\0junk", 9)}});
  EXPECT_EQ(zero.port, 0);
  EXPECT_EQ(zero.refused, "Port");
  // The match state, and the status standing in for it, alike.
  EXPECT_EQ(join::ReadListing(nlohmann::json::parse(R"({"DeveloperData":{"MatchState":"2x"}})")).refused, "MatchState");
  EXPECT_EQ(join::ReadListing(nlohmann::json::parse(R"({"Status":"1 "})")).refused, "Status");
  EXPECT_EQ(join::ReadListing(nlohmann::json::parse(R"({"UserCount":"12 players"})")).refused, "UserCount");
}

// The server a listing names: its "Guid", or its "_id" where "Guid" gives
// no text; the record carries the same name.
TEST(ServerListingFields, TheListingNamesItsServerByGuidOrId) {
  const struct {
    const char* json;
    const char* id;
  } cases[] = {
      {R"({"Guid":"g","_id":"i"})", "g"},
      {R"({"_id":"i"})", "i"},
      {R"({"Guid":"","_id":"i"})", "i"},
      {R"({"Guid":null,"_id":"i"})", "i"},
      {R"({"Guid":1.5,"_id":"i"})", "i"},
      {R"({"Guid":7,"_id":"i"})", "7"},
      {R"({"Guid":""})", ""},
      {R"({})", ""},
      {R"({"Status":200,"Result":{"Guid":"","_id":"i"}})", "i"},
      {R"([1,2])", ""},
  };
  for (const auto& c : cases) {
    const auto document = nlohmann::json::parse(c.json);
    EXPECT_EQ(join::ListingServerId(join::UnwrapResult(document)), c.id) << c.json;
    EXPECT_EQ(join::ReadListing(document).guid, c.id) << c.json;
  }
}

// A flat listing's "Status" is also its answer's status, so it is checked
// even where the developer data gives the match state; inside a wrapped
// answer the listing's "Status" only stands in for a missing match state.
TEST(ServerListingFields, AFlatListingsStatusIsCheckedEvenBesideAMatchState) {
  const struct {
    const char* json;
    const char* refused;
    int matchState;
  } cases[] = {
      {R"({"Status":404,"DeveloperData":{"MatchState":1}})", "Status", 1},
      {R"({"Status":"ok","DeveloperData":{"MatchState":1}})", "Status", 1},
      {R"({"Status":2,"DeveloperData":{"MatchState":1}})", "", 1},
      {R"({"Status":200,"DeveloperData":{"MatchState":1}})", "", 1},
      {R"({"DeveloperData":{"MatchState":1}})", "", 1},
      {R"({"Status":404})", "Status", 0},
      {R"({"Status":300,"DeveloperData":{"MatchState":256}})", "MatchState", 0},
      {R"({"Status":200,"Result":{"Status":404,"DeveloperData":{"MatchState":1}}})", "", 1},
      {R"({"Status":200,"Result":{"Status":404}})", "Status", 0},
  };
  for (const auto& c : cases) {
    const join::ListingFields f = join::ReadListing(nlohmann::json::parse(c.json));
    EXPECT_EQ(f.refused, c.refused) << c.json;
    EXPECT_EQ(f.matchState, c.matchState) << c.json;
  }
}

// A value of a type its field cannot read counts as missing, and is named,
// in the order read, so a listing that reads as between matches only for
// that says why; a null is simply missing.
TEST(ServerListingFields, ValuesOfATypeTheirFieldCannotReadAreNamed) {
  const struct {
    const char* json;
    std::vector<std::string> unreadable;
  } cases[] = {
      {R"({"Guid":"g","ServerName":"n","Users":[1],"Port":7777,"AlwaysShowInRegion":true,"Status":1})", {}},
      {R"({"ServerName":null,"Port":null,"DeveloperData":null})", {}},
      {R"({"ServerName":[1],"MaxUsers":true,"Endpoint":{},"Port":7777.0,"Status":1.5,"DeveloperData":[2]})",
       {"DeveloperData", "ServerName", "MaxUsers", "Endpoint", "Port", "Status"}},
      {R"({"Guid":{},"_id":[],"Users":"many","UserCount":2.0,"RatingUnlocked":0.5})",
       {"Guid", "_id", "Users", "UserCount", "RatingUnlocked"}},
      {R"({"DeveloperData":{"MatchState":true,"PasswordHash":[],"bIgnoreMMR":{}},"Status":1})",
       {"PasswordHash", "bIgnoreMMR", "MatchState"}},
  };
  for (const auto& c : cases) {
    const join::ListingFields f = join::ReadListing(nlohmann::json::parse(c.json));
    EXPECT_EQ(f.unreadable, c.unreadable) << c.json;
    EXPECT_EQ(f.refused, "") << c.json;
  }
}

// The status beside a wrapped listing, read as the listing's numbers are;
// 200 when missing or of a type that is no number, as before.
TEST(ServerListingFields, TheStatusOfAWrappedAnswerIsReadWhole) {
  const struct {
    const char* json;
    std::optional<std::int32_t> status;
  } cases[] = {
      {R"({"Result":{}})", 200},
      {R"({"Status":200,"Result":{}})", 200},
      {R"({"Status":"200","Result":{}})", 200},
      {R"({"Status":404,"Result":null})", 404},
      {R"({"Status":"200junk","Result":{}})", std::nullopt},
      {R"({"Status":4294967496,"Result":{}})", std::nullopt},  // not wrapped into 200
      {R"({"Status":200.0,"Result":{}})", 200},
      {R"({"Status":null,"Result":{}})", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(join::WrappedStatus(nlohmann::json::parse(c.json)), c.status) << c.json;
}

// ------------------------------------------------ the backend's addresses

TEST(ServiceAddress, OriginBasePathAndFullPath) {
  for (const auto& c : tarnivelle::testing::kServiceUris) {
    SCOPED_TRACE(c.uri);
    const backend::ServiceAddress address = backend::SplitServiceUri(c.uri);
    EXPECT_EQ(address.origin, c.origin);
    EXPECT_EQ(address.basePath, c.basePath);
    EXPECT_EQ(backend::JoinRequestPath(address.basePath, c.requestPath), c.fullPath);
  }
  EXPECT_EQ(backend::trim(" \t\n\v\f\rtext \x01 \r\n"), "text \x01");
  EXPECT_EQ(backend::trim(" \t "), "");
}

TEST(ServiceAddress, OriginsCompareWhateverTheirSpelling) {
  using backend::Origin;
  const struct {
    const char* text;
    std::optional<Origin> origin;
  } cases[] = {
      {"https://Back.Example:8443", Origin{"https", "back.example", 8443}},
      {"HTTPS://host", Origin{"https", "host", 443}},
      {"http://host", Origin{"http", "host", 80}},
      {"host:8080", Origin{"http", "host", 8080}},
      {"https://[::1]:8443", Origin{"https", "[::1]", 8443}},
      {"https://[::1]", Origin{"https", "[::1]", 443}},
      {"https://host:99999", Origin{"https", "host", 99999}},
      {"https://host:100000", std::nullopt},
      {"https://host:8a", std::nullopt},
      {"https://host:80:90", std::nullopt},
      {"https://host:-1", std::nullopt},
      {"https://[::1]8443", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://user@host", std::nullopt},
      {"https://", std::nullopt},
      {"https://:8443", std::nullopt},
      {"ftp://host", std::nullopt},
      {"httpx://host", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(backend::ParseOrigin(c.text), c.origin) << c.text;
}

// A plain HTTP address is warned of unless its host is this machine.
TEST(ServiceAddress, OnlyThisMachinesNamesAreLoopback) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},        {"[::1]", true},          {"127.0.0.1", true},
      {"127.200.3.4", true},      {"127.255.255.255", true}, {"127.0.0.256", false},
      {"128.0.0.1", false},       {"126.0.0.1", false},     {"127.0.0", false},
      {"127.0.0.1.", false},      {"127.0.0.1.5", false},   {"127..0.1", false},
      {"127.0.0.0001", false},    {"0127.0.0.1", false},    {"127.evil.example", false},
      {"127.0.0.1.example.com", false}, {"", false},        {"[::2]", false},
      {"localhost.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(backend::IsLoopbackHost(c.host), c.loopback) << c.host;
}

// The token goes with every request: a redirect is followed only while it
// stays on the service's scheme, host and port.
TEST(Redirect, OnlyTheSameOriginIsFollowed) {
  const backend::Origin origin{"https", "127.0.0.1", 8443};
  const std::string current = "/api/redirect/here?next=/elsewhere/x#/frag/y";
  const struct {
    const char* location;
    std::optional<std::string> path;
  } cases[] = {
      {"/api/moved", "/api/moved"},
      {"https://127.0.0.1:8443/api/moved", "/api/moved"},
      {"HTTPS://127.0.0.1:8443/api/moved?a=b", "/api/moved?a=b"},
      {"https://127.0.0.1:8443", "/"},
      {"//127.0.0.1:8443/api/moved", "/api/moved"},
      {"moved", "/api/redirect/moved"},
      {"../moved", "/api/redirect/../moved"},
      {"moved/a:b", "/api/redirect/moved/a:b"},
      {"http://127.0.0.1:8443/api/moved", std::nullopt},
      {"https://127.0.0.1:9443/api/moved", std::nullopt},
      {"https://127.0.0.1/api/moved", std::nullopt},
      {"https://localhost:8443/api/moved", std::nullopt},
      {"//127.0.0.1:9443/api/moved", std::nullopt},
      {"//localhost:8443/api/moved", std::nullopt},
      {"https://user@127.0.0.1:8443/api/moved", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:x@127.0.0.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(backend::SameOriginTarget(origin, current, c.location), c.path) << c.location;

  // The default port of the scheme is the same origin as the port written.
  const backend::Origin plain{"http", "backend.example", 80};
  EXPECT_EQ(backend::SameOriginTarget(plain, "/a", "http://BACKEND.example:80/b"), "/b");
  EXPECT_EQ(backend::SameOriginTarget(plain, "/a", "http://backend.example/b"), "/b");
  EXPECT_EQ(backend::SameOriginTarget(plain, "/a", "https://backend.example:80/b"), std::nullopt);
  EXPECT_EQ(backend::SameOriginTarget(plain, "/a", "//backend.example:443/b"), std::nullopt);
}

// ------------------------------------------------ the package fingerprint

std::vector<std::uint8_t> Bytes(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

// The hashed bytes, written out as a server computes them: the label with
// its zero byte, the count, then per package the key's length, the key, the
// size and the digest, every number big-endian.
TEST(FingerprintLayout, IsTheLabelTheCountAndEachPackageInOrder) {
  contentcheck::Digest first{};
  contentcheck::Digest second{};
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<std::uint8_t>(i);
    second[i] = static_cast<std::uint8_t>(0xFF - i);
  }
  const std::string_view secondKey = "menus/vs-\xC3\x9C.upk";  // 15 bytes
  const contentcheck::LaidOutPackage packages[] = {
      {"co-x.upk", 1, first},
      {secondKey, 0x0102030405060708ull, second},
  };
  const std::vector<std::uint8_t> label = Text(std::string_view("TARNIVELLE-PKG-FP\0", 18));
  const std::vector<std::uint8_t> expected = Bytes({
      label,
      {0x00, 0x00, 0x00, 0x02},
      {0x00, 0x00, 0x00, 0x08},
      Text("co-x.upk"),
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
      {first.begin(), first.end()},
      {0x00, 0x00, 0x00, 0x0F},
      Text(secondKey),
      {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
      {second.begin(), second.end()},
  });
  EXPECT_EQ(contentcheck::FingerprintLayout(packages), expected);
  EXPECT_EQ(contentcheck::FingerprintLayout({}), Bytes({label, {0x00, 0x00, 0x00, 0x00}}));

  // A key of 256 bytes and a size above 32 bits show every byte of the
  // numbers in its place.
  const std::string longKey(0x0100, 'k');
  const contentcheck::LaidOutPackage large[] = {{longKey, 0xFFEEDDCCBBull, first}};
  EXPECT_EQ(contentcheck::FingerprintLayout(large),
            Bytes({label,
                   {0x00, 0x00, 0x00, 0x01},
                   {0x00, 0x00, 0x01, 0x00},
                   Text(longKey),
                   {0x00, 0x00, 0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB},
                   {first.begin(), first.end()}}));
}

// ------------------------------------------------ the login proof

using contentcheck_test::ErrorOf;

// The proof as a server computes it (HMAC-SHA-256 keyed with the
// fingerprint's bytes over the label, a zero byte, the random value and the
// player's id), and the limits that hold before anything is computed.
TEST(LoginProof, IsTheServersHmacWithinTheLimits) {
  contentcheck::PlayerId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(contentcheck::ComputeLoginResponse(id, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
                                               "0123456789abcdef0123456789abcdef"),
            "4-60bddc8bc3c426c7c55b16f87af7ad4a45c4ba0fb704789a400d7e1b20d53c81");

  // A URL above the limit is refused even when the proof's URL would be short.
  const std::u16string oldProof = u"Map?CID=" + std::u16string(contentcheck::kMaxLoginUrlLength - 7, u'0');
  EXPECT_EQ(ErrorOf([&] { contentcheck::BuildLoginUrl(oldProof, "4-00"); }), "Login URL is too long");

  // The first unit above ASCII in the random value.
  EXPECT_EQ(ErrorOf([] { contentcheck::ParseNativeChallenge(u"0aB1c2D3.ZPI4.00112233445566778899aabbccddeef\u0080"); }),
            "Non-ASCII integrity field");
}

}  // namespace
