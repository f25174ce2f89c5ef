#pragma once
// Content files that users edit: one JSON object whose value under a key is
// an array of records. A file is taken whole or not at all: whatever is wrong
// with it (missing, unreadable, malformed, nested too deep, one bad record)
// makes it count as empty, with one warning line naming the file and why.
//
// Portable on purpose: no system header, so the parsers also build and run
// natively under sanitizers and fuzzers.
#include <cstddef>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

namespace tarnivelle::utils::json {

// Deeper documents are refused before they are parsed: copying or comparing
// a JSON value recurses once per level.
inline constexpr std::size_t kMaxContentDepth = 512;
// A content file is a few kilobytes; one far larger is refused before it is
// read: its parse would hold start-up for minutes and could exhaust this
// 32-bit process.
inline constexpr std::uint64_t kMaxContentBytes = 4 * 1024 * 1024;

// A JSON number as a 32-bit float, rounded as the conversion rounds;
// magnitudes beyond the float range give an infinity instead of the
// undefined behaviour of a plain cast.
float ToFloat(double value) noexcept;

// Record checks shared by the validators. A missing field, or a record that
// is not an object, throws the library's own error from the lookup.
// Throws std::runtime_error(message) unless every named field is a string.
void RequireStrings(const nlohmann::json& record, std::initializer_list<const char*> keys, const char* message);
// A JSON integer of either kind whose value, taken as a double, lies in
// [low, high]; a floating-point number never is one, whole or not.
bool IsIntegerBetween(const nlohmann::json& value, double low, double high);

// What this process's own injections appended to an engine list, so that an
// injection run again (the module or the online subsystem starting once
// more) appends each record once. A record is known by its position in the
// file and its text (RecordKey); it counts as appended while the list still
// holds the very entry made for it: the entry whose name buffer is at the
// address remembered and still holds the text written there. The address
// alone is not enough, since the engine may rebuild its list and put one of
// its own names in a buffer freed at that address. Records that merely look
// alike, such as two with one name and icon, each get their entry.
class AppendedEntries {
 public:
  // Whether `list` (Count and operator[]) holds the entry remembered under
  // `key`; `nameOf` gives an entry's name buffer (a NUL-terminated wide text
  // or null).
  template <class List, class NameOf>
  bool Holds(const List& list, const std::string& key, NameOf nameOf) const {
    const auto found = marks_.find(key);
    if (found == marks_.end()) return false;
    for (std::int32_t i = 0; i < list.Count; ++i) {
      const wchar_t* name = nameOf(list[i]);
      if (name == found->second.address && found->second.text == name) return true;
    }
    return false;
  }
  // A null buffer is not remembered: the record is appended again next time.
  void Remember(std::string key, const wchar_t* name) {
    if (name != nullptr) marks_[std::move(key)] = {name, name};
  }

 private:
  struct Mark {
    const wchar_t* address;
    std::wstring text;
  };
  std::unordered_map<std::string, Mark> marks_;
};

// Warnings about single records of one content file, which can hold
// thousands of them: the first kNamedRecords get a line each, which the
// caller writes; one more line, written at the end, counts the rest.
inline constexpr std::size_t kNamedRecords = 5;
class RecordWarnings {
 public:
  // The closing line reads "Content file '<file name>': <count> more
  // <rest>".
  RecordWarnings(const std::filesystem::path& path, const char* rest);
  RecordWarnings(const RecordWarnings&) = delete;
  RecordWarnings& operator=(const RecordWarnings&) = delete;
  // Writes the closing line when records were left unnamed.
  ~RecordWarnings();

  // Counts one more record; true while it is one of those named.
  bool Name() noexcept { return ++records_ <= kNamedRecords; }

 private:
  std::string fileName_;
  const char* rest_;
  std::size_t records_ = 0;
};

// The records with the first of each "index" (an integer field every record
// has, as the validators ensure): each later record of an index already
// taken is left out, so that every use of an index sees the same record.
// Each left out gets a warning naming the file, both records' names and the
// index, as RecordWarnings bounds them.
nlohmann::json WithoutRepeatedIndices(nlohmann::json records, const std::filesystem::path& path);

// "<position>:<the record's JSON text>".
std::string RecordKey(std::size_t position, const nlohmann::json& record);

namespace detail {

// Reads and parses the whole file: strict, no comments, at most
// kMaxContentDepth levels; a file above kMaxContentBytes is refused unread.
// Throws std::runtime_error or the JSON library's own exceptions.
nlohmann::json ParseContentFile(const std::filesystem::path& path);
// The same for a file's text already read.
nlohmann::json ParseContentText(const std::string& text);
// The array under `key`: the library's checked member access, then the
// array check ("expected a content array").
nlohmann::json& ContentArray(nlohmann::json& document, const std::string& key);
// Why a file of `size` bytes, above kMaxContentBytes, is not read.
std::string TooLarge(std::uint64_t size);
// The one warning line of a skipped file. Never throws.
void WarnSkipped(const std::filesystem::path& path, const char* why) noexcept;

// The records under `key` of the document `parse` returns (`path` names it
// in the warning line), once every one has passed `validate`, else an empty
// array. Never throws.
template <class Parse, class Validator>
nlohmann::json LoadContent(const std::filesystem::path& path, const std::string& key, Parse&& parse,
                           Validator&& validate) noexcept {
  try {
    nlohmann::json document = parse();
    nlohmann::json& records = detail::ContentArray(document, key);
    for (const nlohmann::json& record : records) validate(record);
    return std::move(records);
  } catch (const std::exception& e) {
    detail::WarnSkipped(path, e.what());
  } catch (...) {
    detail::WarnSkipped(path, "unknown error");
  }
  return nlohmann::json::array();
}

}  // namespace detail

// The records under `key` once every one has passed `validate` (a callable
// taking one record that throws to reject it), else an empty array. Never
// throws. The files of the content folder are read with LoadContentFile
// (content_folder.h), which also refuses a file leading out of the folder.
template <class Validator>
nlohmann::json LoadContentArray(const std::filesystem::path& path, const std::string& key,
                                Validator&& validate) noexcept {
  return detail::LoadContent(
      path, key, [&path] { return detail::ParseContentFile(path); }, std::forward<Validator>(validate));
}

}  // namespace tarnivelle::utils::json
