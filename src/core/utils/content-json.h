#pragma once
// Content files that users edit: one JSON object whose value under a key is
// an array of records. A file is taken whole or not at all: whatever is wrong
// with it (missing, unreadable, malformed, nested too deep, too many
// records, one bad record) makes it count as empty, with one warning line
// naming the file and why.
//
// A file is read once, straight into the records it holds: what no record
// uses (other keys, and within a record other fields, or more of a list
// than a record reads) is passed over as it is parsed and never built, so a
// file costs about its records, whatever else it holds.
//
// Portable on purpose: no system header, so the parsers also build and run
// natively under sanitizers and fuzzers.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnivelle::utils::json {

// Deeper documents are refused before they are parsed: copying or comparing
// a JSON value recurses once per level.
inline constexpr std::size_t kMaxContentDepth = 512;
// A content file is a few kilobytes; one far larger is refused before it is
// read: its parse would hold start-up for minutes and could exhaust this
// 32-bit process.
inline constexpr std::uint64_t kMaxContentBytes = 4 * 1024 * 1024;
// Far more records than any kind can use (camo patterns show by a byte,
// holo taunts by type numbers 17 to 255), and the same for every kind: each
// record costs engine memory and work whenever the content is injected.
inline constexpr std::size_t kMaxContentRecords = 10000;
// Of a list inside a record, the elements kept: enough for a colour's four
// components, the longest list any record reads.
inline constexpr std::size_t kKeptElements = 4;

// What a kind of content file holds: the key of its records, and the fields
// of a record, the only ones kept.
struct ContentShape {
  std::string_view key;
  std::span<const std::string_view> fields;
};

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
// file and its texts (RecordKey); it counts as appended while the list still
// holds the very entry made for it: the entry whose name buffer is at the
// address remembered and still holds the text written there. The address
// alone is not enough, since the engine may rebuild its list and put one of
// its own names in a buffer freed at that address. Records that merely look
// alike, such as two with one name and icon, each get their entry.
class AppendedEntries {
 public:
  // Takes note of the name buffers `list` (Count and operator[]) holds now,
  // once per injection, so that each Holds after it costs the same however
  // long the list is. `nameOf` gives an entry's name buffer (a
  // NUL-terminated wide text or null).
  template <class List, class NameOf>
  void Look(const List& list, NameOf nameOf) {
    listed_.clear();
    for (std::int32_t i = 0; i < list.Count; ++i) {
      if (const wchar_t* name = nameOf(list[i])) listed_.insert(name);
    }
  }
  // Whether the list, as of the last Look, holds the entry remembered under
  // `key`.
  bool Holds(const std::string& key) const {
    const auto found = marks_.find(key);
    return found != marks_.end() && listed_.contains(found->second.address) &&
           found->second.text == found->second.address;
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
  std::unordered_set<const wchar_t*> listed_;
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

namespace detail {
// The line about a record left out for repeating the index of an earlier one.
void WarnRepeated(const std::filesystem::path& path, const std::string& name, std::int64_t index,
                  const std::string& firstName) noexcept;
}  // namespace detail

// The records with the first of each `index` (a member every record has):
// each later record of an index already taken is left out, so that every
// use of an index sees the same record. Each left out gets a warning naming
// the file, both records' names (member `name`) and the index, as
// RecordWarnings bounds them.
template <class Record>
std::vector<Record> WithoutRepeatedIndices(std::vector<Record> records, const std::filesystem::path& path) {
  std::unordered_map<std::int64_t, std::size_t> first;  // index -> position of its record among those kept
  std::vector<Record> kept;
  kept.reserve(records.size());
  RecordWarnings repeats(path, "records repeat an index and are left out");
  for (Record& record : records) {
    const auto index = static_cast<std::int64_t>(record.index);
    const auto [taken, inserted] = first.try_emplace(index, kept.size());
    if (inserted) {
      kept.push_back(std::move(record));
    } else if (repeats.Name()) {
      detail::WarnRepeated(path, record.name, index, kept[taken->second].name);
    }
  }
  return kept;
}

// "<position>" and each text with its length before it, so that no two
// records' keys run together.
std::string RecordKey(std::size_t position, std::initializer_list<std::string_view> texts);

namespace detail {

// Where a content file's records go as they are read: each record passed on
// whole, once it is complete. Take may throw to reject the record; the file
// then counts as empty.
class RecordSink {
 public:
  // Forgets every record taken: the file named its key again, and the last
  // value under a key is the one that counts.
  virtual void Reset() = 0;
  virtual void Take(nlohmann::json& record) = 0;

 protected:
  ~RecordSink() = default;
};

// Parses `text` (strict, no comments, at most kMaxContentDepth levels, at
// most kMaxContentRecords records) and passes each record under the key of
// `shape` to `sink`, only the shape's fields of it and of each list in a
// field the first kKeptElements elements, where what is not kept is
// replaced by an empty value of its kind. Throws std::runtime_error, the
// JSON library's own exceptions (for a document that is not an object, one
// without the key: the same as a checked member access would), or the first
// exception `sink` threw.
void ReadContent(const std::string& text, const ContentShape& shape, RecordSink& sink);

// The whole file's text; a file above kMaxContentBytes is refused unread.
// Throws std::runtime_error.
std::string ReadContentText(const std::filesystem::path& path);
// Why a file of `size` bytes, above kMaxContentBytes, is not read.
std::string TooLarge(std::uint64_t size);
// The one warning line of a skipped file: its reason quoted short and
// escaped, since parse errors quote the file's own text. Never throws.
void WarnSkipped(const std::filesystem::path& path, const char* why) noexcept;

// The records under the key of `shape` of the text `read` returns (`path`
// names it in the warning line), each made by `make` (a callable that takes
// one record and returns what is kept of it, throwing to reject it), once
// every one was made; else none. Never throws.
template <class Record, class Read, class Make>
std::vector<Record> LoadContent(const std::filesystem::path& path, const ContentShape& shape, Read&& read,
                                Make&& make) noexcept {
  class Collect final : public RecordSink {
   public:
    explicit Collect(Make& make) : make_(make) {}
    void Reset() override { records.clear(); }
    void Take(nlohmann::json& record) override { records.push_back(make_(record)); }
    std::vector<Record> records;

   private:
    Make& make_;
  };
  try {
    Collect collect(make);
    ReadContent(read(), shape, collect);
    return std::move(collect.records);
  } catch (const std::exception& e) {
    WarnSkipped(path, e.what());
  } catch (...) {
    WarnSkipped(path, "unknown error");
  }
  return {};
}

}  // namespace detail

// The records of the content file at `path` under the key of `shape`, each
// made by `make` (a callable taking one record, as JSON with only the
// shape's fields, returning what is kept of it and throwing to reject it),
// once every one was made; else none. Never throws. The files of the
// content folder are read with LoadContentFile (content_folder.h), which
// also refuses a file leading out of the folder.
template <class Record, class Make>
std::vector<Record> LoadContentRecords(const std::filesystem::path& path, const ContentShape& shape,
                                       Make&& make) noexcept {
  return detail::LoadContent<Record>(
      path, shape, [&path] { return detail::ReadContentText(path); }, make);
}

// The same records as JSON: once every record has passed `validate` (a
// callable taking one record that throws to reject it), the array of them
// with only the shape's fields; else an empty array. Never throws.
template <class Validator>
nlohmann::json LoadContentArray(const std::filesystem::path& path, const ContentShape& shape,
                                Validator&& validate) noexcept {
  std::vector<nlohmann::json> records =
      LoadContentRecords<nlohmann::json>(path, shape, [&validate](nlohmann::json& record) {
        validate(static_cast<const nlohmann::json&>(record));
        return std::move(record);
      });
  try {
    nlohmann::json array = nlohmann::json::array();
    for (nlohmann::json& record : records) array.push_back(std::move(record));
    return array;
  } catch (const std::exception& e) {
    detail::WarnSkipped(path, e.what());
  }
  return nlohmann::json::array();
}

}  // namespace tarnivelle::utils::json
