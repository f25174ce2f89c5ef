// The content loader and the three record validators, through real files:
// each case writes a file, loads it and compares the array or the one
// warning line with what it should be. The JSON library's own messages are
// taken from the library itself, so the cases check that they are passed on
// unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/utils/content-json.h"
#include "support/log_capture.h"
#include "utils/test_content_records.h"

namespace tarnivelle::testing {
// The shipped content files of the repository (shipped_content.cpp).
const char* ShippedContentFolder();
}  // namespace tarnivelle::testing

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarnivelle::testing::LogCapture;
using tarnivelle::utils::json::LoadContentArray;
using namespace contenttest;

// The message the JSON library itself gives for `step`.
template <class Step>
std::string LibraryMessage(Step step) {
  // The step runs inside the try and its result is kept in a json, so the library does its whole
  // work; the expected reason is taken from the exception's text rather than written out, so a
  // case stays right whatever wording the library uses.
  try {
    [[maybe_unused]] const json result = step();
  } catch (const std::exception& e) {
    return e.what();
  }
  // A step that does not throw gives a text no warning can end in, so the case that relies on it
  // fails instead of passing quietly.
  return "(the library did not throw)";
}

// The record is taken by value, so a shared template such as Emblem() stays unchanged; an existing
// key is replaced and a new one added.
json With(json record, const std::string& key, json value) {
  record[key] = std::move(value);
  return record;
}
// Also a copy; a key the record lacks leaves it as it was.
json Without(json record, const std::string& key) {
  record.erase(key);
  return record;
}
// The whole file as compact text, the records under one key: FileOf("emblems", json::array())
// gives {"emblems":[]}.
std::string FileOf(const std::string& key, const json& records) { return json{{key, records}}.dump(); }
// Each record is pushed into an explicit array, so the file always holds exactly these records as
// an array, whatever their shape, instead of leaving it to json's rules for braced lists;
// FileOf(emb, {1}) gives {"emblems":[1]}.
std::string FileOf(const std::string& key, std::initializer_list<json> records) {
  json array = json::array();
  for (const json& record : records) array.push_back(record);
  return FileOf(key, array);
}

class ContentLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by the run's random seed and the test's name, so tests and concurrent
    // runs never write into one another's files.
    folder_ = fs::temp_directory_path() / ("tarnivelle-content-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier run that stopped before TearDown are removed, so every test starts
    // from an empty folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path Write(const char* file, const std::string& text) {
    const fs::path path = folder_ / file;
    // Binary, so no line ending is translated and the size cases count exactly the bytes given;
    // the temporary stream closes at the end of the statement, so the file is complete before the
    // loader opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path folder_;
};

// One loader case: the file's text, and either the array it should give or the reason of its
// single warning line.
struct Case {
  const char* what;
  Kind kind;
  std::optional<std::string> text;  // none: no file at all
  std::optional<json> expected;     // the array, or none for a skipped file
  std::string why;                  // the warning's reason for a skipped file
};

// Each kind's top-level key comes from the record helpers, so the cases follow any change of key.
std::vector<Case> Cases() {
  const std::string patterns = camo::kCamoKey;
  const std::string holo = taunts::kTauntKey;
  const std::string emb = emblems::kEmblemKey;
  std::vector<Case> cases = {
      {"missing file", Kind::Taunt, std::nullopt, std::nullopt, "file is missing or unreadable"},
      {"empty file", Kind::Emblem, "", std::nullopt, LibraryMessage([] { return json::parse(""); })},
      {"comment", Kind::Emblem, "// mine\n{\"emblems\": []}", std::nullopt,
       LibraryMessage([] { return json::parse("// mine\n{\"emblems\": []}"); })},
      {"second value", Kind::Emblem, "{\"emblems\": []} {}", std::nullopt,
       LibraryMessage([] { return json::parse("{\"emblems\": []} {}"); })},
      {"empty array", Kind::Emblem, FileOf(emb, json::array()), json::array(), ""},
      {"object under the key", Kind::Emblem, "{\"emblems\": {}}", std::nullopt, "expected a content array"},
      {"top-level array", Kind::Emblem, "[]", std::nullopt, LibraryMessage([] { return json::array().at("emblems"); })},
      {"key missing", Kind::Emblem, "{\"emblem\": []}", std::nullopt,
       LibraryMessage([] { return json::object().at("emblems"); })},
      {"record not an object", Kind::Emblem, FileOf(emb, {1}), std::nullopt, LibraryMessage([] { return json(1).at("name"); })},
      {"emblem text as number", Kind::Emblem, FileOf(emb, {With(Emblem(), "imageId", 7)}), std::nullopt,
       "emblem fields must be strings"},
      {"emblem field missing", Kind::Emblem, FileOf(emb, {Without(Emblem(), "tooltext_unlocked")}), std::nullopt,
       LibraryMessage([] { return json::object().at("tooltext_unlocked"); })},
      {"emblems kept in order, other keys left out", Kind::Emblem,
       json{{"version", 3}, {"emblems", {With(Emblem(), "extra", true), With(Emblem(), "name", "Claw")}}}.dump(),
       json{Emblem(), With(Emblem(), "name", "Claw")}, ""},
      // A key given twice counts once, with its last value, as the JSON
      // library reads it.
      {"the last of a repeated key", Kind::Emblem,
       "{\"emblems\": [{\"name\": 1}], \"emblems\": [" + With(Emblem(), "name", "First").dump() + "]}",
       json::array({With(Emblem(), "name", "First")}), ""},
      {"the last of a repeated key, the first valid too", Kind::Emblem,
       "{\"emblems\": [" + With(Emblem(), "name", "Earlier").dump() + "], \"emblems\": [" + Emblem().dump() + "]}",
       json::array({Emblem()}), ""},
      {"the last of a repeated field", Kind::Emblem,
       "{\"emblems\": [" + Emblem().dump().insert(1, "\"imageId\": 5, ") + "]}", json::array({Emblem()}), ""},
      {"a repeated key whose last value is no array", Kind::Emblem,
       "{\"emblems\": [" + Emblem().dump() + "], \"emblems\": \"none\"}", std::nullopt, "expected a content array"},
      // Of a list inside a record only what a record can read is kept: a
      // colour's four components, each a number or nothing of use.
      {"lists inside a record cut to four elements, their own lists emptied", Kind::Camo,
       FileOf(patterns, {With(With(Camo(), "color_base", json::parse(R"([0.1, [1, [2]], {"r": 1}, 0.4, 0.5, 0.6])")),
                              "color_dark", json::parse(R"([{"deep": [1, 2]}])"))}),
       json::array({With(With(Camo(), "color_base", json::parse(R"([0.1, [], {}, 0.4])")), "color_dark", json::parse("[{}]"))}),
       ""},
      {"taunt index 16", Kind::Taunt, FileOf(holo, {Taunt(16)}), std::nullopt, "holotaunt index must be an integer from 17 to 255"},
      {"taunt index 256", Kind::Taunt, FileOf(holo, {Taunt(256)}), std::nullopt, "holotaunt index must be an integer from 17 to 255"},
      {"taunt index 20.0", Kind::Taunt, "{\"holo_taunts\": [" + Without(Taunt(), "index").dump().insert(1, "\"index\": 20.0, ") + "]}",
       std::nullopt, "holotaunt index must be an integer from 17 to 255"},
      {"taunt index 2e1", Kind::Taunt, "{\"holo_taunts\": [" + Without(Taunt(), "index").dump().insert(1, "\"index\": 2e1, ") + "]}",
       std::nullopt, "holotaunt index must be an integer from 17 to 255"},
      {"taunt index text", Kind::Taunt, FileOf(holo, {Taunt("20")}), std::nullopt, "holotaunt index must be an integer from 17 to 255"},
      {"taunt index true", Kind::Taunt, FileOf(holo, {Taunt(true)}), std::nullopt, "holotaunt index must be an integer from 17 to 255"},
      {"taunt text checked before index", Kind::Taunt, FileOf(holo, {With(Taunt(3), "iconPath", nullptr)}), std::nullopt,
       "holotaunt fields must be strings"},
      {"taunt index 17 and 255", Kind::Taunt, FileOf(holo, {Taunt(17), Taunt(255)}), json{Taunt(17), Taunt(255)}, ""},
      {"camo index -1", Kind::Camo, FileOf(patterns, {Camo(-1)}), std::nullopt, "camo index must be a nonnegative 32-bit integer"},
      {"camo index 2^32", Kind::Camo, FileOf(patterns, {Camo(4294967296LL)}), std::nullopt,
       "camo index must be a nonnegative 32-bit integer"},
      {"camo index beyond 64 bits", Kind::Camo, "{\"patterns\": [" + Without(Camo(), "index").dump().insert(1, "\"index\": 18446744073709551616, ") + "]}",
       std::nullopt, "camo index must be a nonnegative 32-bit integer"},
      {"camo index 0 and 2^32-1", Kind::Camo, FileOf(patterns, {Camo(0), Camo(4294967295LL)}), json{Camo(0), Camo(4294967295LL)}, ""},
      {"camo scale 1e39", Kind::Camo, FileOf(patterns, {With(Camo(), "scale", 1e39)}), std::nullopt,
       "camo parameters must be finite numbers"},
      {"camo rotation -1e39", Kind::Camo, FileOf(patterns, {With(Camo(), "rotation", -1e39)}), std::nullopt,
       "camo parameters must be finite numbers"},
      {"camo scale as text", Kind::Camo, FileOf(patterns, {With(Camo(), "scale", "2")}), std::nullopt,
       "camo parameters must be finite numbers"},
      {"camo text as array", Kind::Camo, FileOf(patterns, {With(Camo(), "lore_text", json::array())}), std::nullopt,
       "camo text fields must be strings"},
      {"camo index checked before parameters", Kind::Camo, FileOf(patterns, {With(Camo(-5), "scale", "x")}), std::nullopt,
       "camo index must be a nonnegative 32-bit integer"},
      {"camo without color_dark", Kind::Camo, FileOf(patterns, {Without(Camo(), "color_dark")}), std::nullopt,
       LibraryMessage([] { return json::object().at("color_dark"); })},
      {"camo integer scale, float max, any colour", Kind::Camo,
       FileOf(patterns, {With(With(Camo(), "scale", 3), "color_bright", "red"), With(Camo(92), "camo_mask", 3.4028234e38)}),
       json{With(With(Camo(), "scale", 3), "color_bright", "red"), With(Camo(92), "camo_mask", 3.4028234e38)}, ""},
  };
  // Sizes: a file of exactly 4 MiB loads, one byte more is refused unread.
  const std::string small = FileOf(emb, {Emblem()});
  // The one-record file is padded with spaces to exactly 4 << 20 = 4194304 bytes; trailing
  // whitespace is valid JSON, so only the size decides whether it loads.
  cases.push_back({"4 MiB", Kind::Emblem, small + std::string((4u << 20) - small.size(), ' '), json::array({Emblem()}), ""});
  // The same padding plus one byte, 4194305 in all, which the expected warning names.
  cases.push_back({"4 MiB and a byte", Kind::Emblem, small + std::string((4u << 20) + 1 - small.size(), ' '),
                   std::nullopt, "file holds 4194305 bytes, more than the 4194304 allowed"});
  // Every kind has the same bound on its records: a file of more is
  // refused whole.
  for (const Kind kind : {Kind::Emblem, Kind::Taunt, Kind::Camo}) {
    // A valid record of the kind, repeated to fill the file.
    const json record = kind == Kind::Emblem ? Emblem() : kind == Kind::Taunt ? Taunt() : Camo();
    const std::string key = Of(kind).key;
    json bounded = json::array();
    // The expected warning spells the limit out as 10000, so a change of kMaxContentRecords needs
    // that text changed too.
    for (std::size_t i = 0; i < tarnivelle::utils::json::kMaxContentRecords; ++i) bounded.push_back(record);
    cases.push_back({"as many records as a file may hold", kind, FileOf(key, bounded), bounded, ""});
    // Now the limit plus one, the smallest count that must be refused.
    bounded.push_back(record);
    cases.push_back({"one record more than a file may hold", kind, FileOf(key, bounded), std::nullopt,
                     "file holds more than 10000 records"});
  }
  // Ten good records and one bad one: nothing at all.
  json eleven = json::array();
  // Indices 91 to 100, all distinct, so nothing but the last record can be the reason for refusal.
  for (int i = 0; i < 10; ++i) eleven.push_back(Camo(91 + i));
  // A null spec_power fails the finite-number check; the case checks that one bad record empties
  // the whole file rather than leaving out that record alone.
  eleven.push_back(With(Camo(101), "spec_power", nullptr));
  cases.push_back({"ten good, one bad", Kind::Camo, FileOf(patterns, eleven), std::nullopt, "camo parameters must be finite numbers"});
  return cases;
}

// Every case shares one file name per kind, written, loaded and removed in turn, with a fresh log
// capture per case.
TEST_F(ContentLoader, EachFileGivesItsArrayOrOneWarning) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const FileKind kind = Of(c.kind);
    // The missing-file case points into a subfolder that is never created.
    const fs::path path = c.text ? Write(kind.file, *c.text) : folder_ / "absent" / kind.file;
    LogCapture log;
    const json loaded = LoadContentArray(path, kind.shape, kind.validate);
    if (c.expected) {
      // A bare comparison instead of EXPECT_EQ, so a failure prints the size and a 300-character
      // prefix rather than thousands of records.
      EXPECT_TRUE(loaded == *c.expected) << loaded.size() << " records: " << loaded.dump().substr(0, 300);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_TRUE(loaded.empty()) << loaded.size() << " records";
      // The whole text is compared: file name, then the reason.
      EXPECT_THAT(log.texts(), ::testing::ElementsAre("Skipping content file '" + std::string(kind.file) + "': " + c.why));
      // Checked before lines()[0] is read, so an empty log stops the case instead of reading past
      // the end.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].level, spdlog::level::warn);
      EXPECT_EQ(log.lines()[0].function, "tarnivelle::utils::json::LoadContentArray");
    }
    // The next case may write the same name; for the missing-file path, removing a file that does
    // not exist just returns false.
    fs::remove(path);
  }
}

TEST_F(ContentLoader, DeepNestingIsSkippedLikeAnyBadFile) {
  struct Depth {
    int levels;  // of the whole document, the top-level object included
    bool loads;
  };
  // Only the count of levels decides: 512 loads and 513 is refused; 20000 checks that a very deep
  // file is refused like any other.
  for (const Depth d : {Depth{20000, false}, Depth{513, false}, Depth{512, true}}) {
    SCOPED_TRACE(d.levels);
    // {"emblems": [[[...]]]}: a valid emblem file only in shape, so the
    // validator is not what refuses the deep ones.
    const int arrays = d.levels - 1;
    // Three levels, for example, give two arrays: {"emblems": [[]]}.
    const std::string text = "{\"emblems\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    const fs::path path = Write("pilot_emblems.json", text);
    LogCapture log;
    // A validator that accepts everything, so any refusal comes from the depth limit.
    const json loaded = LoadContentArray(path, emblems::kEmblemShape, [](const json&) {});
    if (d.loads) {
      // The top array holds one element, the next nested array.
      EXPECT_EQ(loaded.size(), 1u);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(loaded, json::array());
      EXPECT_EQ(log.count("Skipping content file 'pilot_emblems.json': content is nested deeper than 512 levels"), 1u);
    }
  }
}

// Whether `line` is one line of UTF-8 that shows nothing as a line break:
// no control character (C0, DEL, C1), no line or paragraph separator, no
// byte outside a well-formed sequence.
bool OneCleanLine(const std::string& line) {
  // Walks the line one UTF-8 sequence at a time, refusing at the first byte that breaks a rule.
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    // C0 controls, among them CR and LF, and DEL.
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The length follows from the lead byte; a continuation byte (0x80 to 0xBF) or 0xC0 and 0xC1,
    // which could only start overlong two-byte forms, give 0.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // A lead above 0xF4 would pass U+10FFFF; a sequence cut short by the line's end is refused
    // too.
    if (length == 0 || c > 0xF4 || i + length > line.size()) return false;
    // The lead's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(line[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong three- and four-byte forms; two-byte forms are already at least U+0080 because
    // their lead is at least 0xC2.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    // Surrogates, C1 controls (U+0080 to U+009F; C2 85, NEL, gives 0x85) and the line and
    // paragraph separators.
    if ((code >= 0xD800 && code <= 0xDFFF) || code <= 0x9F || code == 0x2028 || code == 0x2029) return false;
    i += length;
  }
  return true;
}

// The JSON library's parse error quotes the token where it stopped, and a
// token can be nearly the whole file: the warning quotes a bounded, escaped
// prefix of it, so the line stays short, one line and UTF-8.
TEST_F(ContentLoader, AParseErrorIsOneShortEscapedLine) {
  const std::string prefix = "{\"emblems\": [{\"name\": \"";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a string of nearly 4 MiB ending in a byte that is not UTF-8",
       prefix + std::string((4u << 20) - prefix.size() - 16, 'a') + "\xFF\"}]}"},
      {"line and paragraph separators, NEL, then a raw line break and a forged line",
       prefix + "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xC2\x85" "d\r\n[2024-01-01 00:00:00.000] [critical] forged\"}]}"},
      {"a lone continuation byte and an overlong form", prefix + "\x80\xC0\xAF\"}]}"},
      {"escape, bell and delete", prefix + "\x1B[31m\x07\x7F\"}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each text stays within the 4 MiB limit, so the parser's error, not the size check, is what
    // refuses the file.
    ASSERT_LE(c.text.size(), 4u << 20);
    const fs::path path = Write("pilot_emblems.json", c.text);
    LogCapture log;
    EXPECT_EQ(LoadContentArray(path, emblems::kEmblemShape, &emblems::ValidatePilotEmblem), json::array());
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0].text;
    // rfind at position 0 is a starts-with test: the library's parse error text must follow the
    // file's name.
    EXPECT_EQ(line.rfind("Skipping content file 'pilot_emblems.json': [json.exception.parse_error.101] parse error", 0), 0u)
        << line.substr(0, 300);
    EXPECT_LE(line.size(), 300u);
    EXPECT_TRUE(OneCleanLine(line)) << line.substr(0, 300);
  }
}

TEST_F(ContentLoader, BracketsInsideStringsDoNotCountAsNesting) {
  const std::string deepText(600, '[');
  // The name holds 600 brackets, then a backslash, a quote and a brace, which dump escapes, so a
  // depth count that ignored strings or their escapes would see more than 512 levels or end the
  // string too early.
  const json record = With(Emblem(), "name", deepText + "\\\"{");
  const fs::path path = Write("pilot_emblems.json", FileOf("emblems", {record}));
  LogCapture log;
  // The record comes back exactly as written, brackets and escapes included.
  EXPECT_EQ(LoadContentArray(path, emblems::kEmblemShape, &emblems::ValidatePilotEmblem), json::array({record}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ContentLoader, AValidatorThrowingSomethingElseStillSkipsTheFile) {
  const fs::path path = Write("holo_taunts.json", FileOf("holo_taunts", {Taunt()}));
  LogCapture log;
  // Throwing an int, not a std::exception, checks that the loader also catches throws that carry
  // no message.
  EXPECT_EQ(LoadContentArray(path, taunts::kTauntShape, [](const json&) { throw 42; }), json::array());
  EXPECT_EQ(log.count_containing("Skipping content file 'holo_taunts.json'"), 1u);
}

// The first record of an index is kept; each later one is left out, the
// first few with one line each naming the file, both names and the index,
// the rest counted in one line.
struct Indexed {
  // A minimal record type for the template, holding only an index and a name.
  std::int64_t index;
  std::string name;
  // Needed by EXPECT_EQ on the kept vectors.
  bool operator==(const Indexed&) const = default;
};
// Lets Google Test print a record as its index and name when a comparison fails.
void PrintTo(const Indexed& record, std::ostream* out) { *out << record.index << " " << record.name; }

TEST(RepeatedIndices, TheFirstRecordOfAnIndexIsKeptAndEachLaterOneNamed) {
  struct Case {
    const char* what;
    std::vector<Indexed> records;
    std::vector<Indexed> kept;
    std::vector<std::string> lines;
  };
  // again and third repeat index 17 under other names, again even with the name of ripple, so a
  // repeat is found by index alone.
  const Indexed beacon{17, "Beacon"}, ripple{18, "Ripple"}, again{17, "Ripple"}, third{17, "Glow"};
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"distinct", {beacon, ripple}, {beacon, ripple}, {}},
      {"one repeat",
       {beacon, again, ripple},
       {beacon, ripple},
       {"Content file 'holo_taunts.json': 'Ripple' repeats the index 17 of 'Beacon' and is left out"}},
      {"two repeats of one index",
       {beacon, again, third},
       {beacon},
       {"Content file 'holo_taunts.json': 'Ripple' repeats the index 17 of 'Beacon' and is left out",
        "Content file 'holo_taunts.json': 'Glow' repeats the index 17 of 'Beacon' and is left out"}},
      {"whole 32-bit range",
       {{4294967295LL, "Top"}, {0, "Zero"}, {4294967295LL, "Top2"}},
       {{4294967295LL, "Top"}, {0, "Zero"}},
       {"Content file 'holo_taunts.json': 'Top2' repeats the index 4294967295 of 'Top' and is left out"}},
      {"a name that would break the line",
       {beacon, {17, "Two\nLines"}},
       {beacon},
       {"Content file 'holo_taunts.json': 'Two\\nLines' repeats the index 17 of 'Beacon' and is left out"}},
      // A file of thousands of repeats: the first few are named, the rest
      // counted in one line.
      {"more repeats than are named",
       {beacon, {17, "R1"}, {17, "R2"}, ripple, {18, "R3"}, {17, "R4"}, {17, "R5"}, {18, "R6"}, {17, "R7"}},
       {beacon, ripple},
       {"Content file 'holo_taunts.json': 'R1' repeats the index 17 of 'Beacon' and is left out",
        "Content file 'holo_taunts.json': 'R2' repeats the index 17 of 'Beacon' and is left out",
        "Content file 'holo_taunts.json': 'R3' repeats the index 18 of 'Ripple' and is left out",
        "Content file 'holo_taunts.json': 'R4' repeats the index 17 of 'Beacon' and is left out",
        "Content file 'holo_taunts.json': 'R5' repeats the index 17 of 'Beacon' and is left out",
        "Content file 'holo_taunts.json': 2 more records repeat an index and are left out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // The path has a folder, yet each expected line names only the file.
    const std::vector<Indexed> kept = tarnivelle::utils::json::WithoutRepeatedIndices(c.records, fs::path("x") / "holo_taunts.json");
    // The first record of each index is kept, in its original order.
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(log.texts(), c.lines);
    // Both the named lines and the count line are warnings.
    for (const auto& line : log.lines()) EXPECT_EQ(line.level, spdlog::level::warn);
  }
}

// Records are known by their position and texts, each text with its length
// before it: two records whose texts only split differently differ.
TEST(RecordKeys, TextsSplitDifferentlyGiveDifferentKeys) {
  using tarnivelle::utils::json::RecordKey;
  // Position, then each text as its length, a colon, the text and a colon: 3, "ab", "" give
  // 3:2:ab:0:.
  EXPECT_EQ(RecordKey(3, {"ab", ""}), "3:2:ab:0:");
  // With lengths the keys become 0:5:a:1:b:1:c: and 0:1:a:5:b:1:c:; joining the texts alone would
  // make them equal.
  EXPECT_NE(RecordKey(0, {"a:1:b", "c"}), RecordKey(0, {"a", "b:1:c"}));
  EXPECT_NE(RecordKey(0, {"ab", "c"}), RecordKey(0, {"a", "bc"}));
  EXPECT_NE(RecordKey(1, {"x"}), RecordKey(2, {"x"}));
}

TEST(ColourComponent, ReadsNumbersAndFallsBackToTheDefault) {
  struct Case {
    json value;
    float expected[4];
  };
  const Case cases[] = {
      {{0.2, 0.4, 0.6}, {0.2f, 0.4f, 0.6f, 1.0f}},
      {{1, 0, 2, 0.5}, {1.0f, 0.0f, 2.0f, 0.5f}},
      {nullptr, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"red", {1.0f, 1.0f, 1.0f, 1.0f}},
      {{{"r", 0.1}}, {1.0f, 1.0f, 1.0f, 1.0f}},
      {{0.3, "x", nullptr, -2}, {0.3f, 1.0f, 1.0f, -2.0f}},
      {{0.1, 0.2, 0.3, 0.4, 0.5}, {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // A component is read only where the value is an array and element i is a number; a missing,
    // null, text or object element gives the default, and a fifth element is never read.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camo::GetColorComponent(c.value, i, 1.0f), c.expected[i]) << i;
  }
  // Index 1 lies past the end of a one-element array, so the default comes back.
  EXPECT_EQ(camo::GetColorComponent(json{0.5}, 1, 0.25f), 0.25f);
  // A negative index also gives the default instead of reading out of range.
  EXPECT_EQ(camo::GetColorComponent(json{0.5}, -1, 0.25f), 0.25f);
}

TEST(ShippedContent, EveryShippedFileLoadsWholeWithoutAWarning) {
  // The repository's own content folder, whose path is compiled apart in shipped_content.cpp.
  const fs::path folder = tarnivelle::testing::ShippedContentFolder();
  for (const Kind k : {Kind::Emblem, Kind::Taunt, Kind::Camo}) {
    const FileKind kind = Of(k);
    SCOPED_TRACE(kind.file);
    std::ifstream stream(folder / kind.file);
    // A missing shipped file fails here, before the loader's own missing-file warning could hide
    // it.
    ASSERT_TRUE(stream.is_open());
    // The file parsed directly, without the loader's checks, as the reference to compare against.
    const json document = json::parse(stream);
    LogCapture log;
    const json loaded = LoadContentArray(folder / kind.file, kind.shape, kind.validate);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(loaded.empty());
    // Equal to the array under the key, so the loader neither drops nor changes any shipped
    // record.
    EXPECT_EQ(loaded, document.at(kind.key));
  }
}

}  // namespace
