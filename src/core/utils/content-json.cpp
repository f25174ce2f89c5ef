/*
 * Turns a content file into records in three steps: ReadContentText reads its bytes under a size
 * bound, ReadContent checks the nesting depth and then runs the library's event parser with a
 * ContentReader, and the reader hands each finished record to a RecordSink. The reader keeps a
 * stack of followed containers plus a depth counter for passed-over values, so it builds only the
 * shape's fields. Errors found during the parse are held until the end, and Finish raises them in
 * a fixed order. The warning helpers swallow any exception from logging.
 */
#include "core/utils/content-json.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/logmgr/log.h"
#include "core/utils/text.h"

namespace tarnivelle::utils::json {
namespace {

// The file's name for the log line: its last component as UTF-8.
std::string FileNameText(const std::filesystem::path& path) {
  // Any exception from the path conversion gives "?", so a warning line can still be written.
  try {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
  } catch (...) {
    return "?";
  }
}

}  // namespace

// NaN and out-of-range values are settled before the cast, so the cast only sees values that round
// to a finite float: 1e39 gives infinity, and 1e38 is cast normally.
float ToFloat(double value) noexcept {
  // The largest magnitude that still rounds to a finite float: halfway
  // between FLT_MAX and 2^128 rounds to even, which is 2^128.
  constexpr double kRoundsToInfinity = 0x1.ffffffp+127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (value <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Stops at the first key that is not a string; a missing key throws from at() before its type is
// looked at.
void RequireStrings(const nlohmann::json& record, std::initializer_list<const char*> keys, const char* message) {
  for (const char* key : keys) {
    if (!record.at(key).is_string()) throw std::runtime_error(message);
  }
}

// Matches signed and unsigned integers alike: 5 in [0, 10] is true, while 5.0 is false because it
// is stored as a float.
bool IsIntegerBetween(const nlohmann::json& value, double low, double high) {
  if (!value.is_number_integer()) return false;
  const double number = value.get<double>();
  return number >= low && number <= high;
}

// For example, position 3 with texts "ab" and "c" gives "3:2:ab:1:c". The length prefix keeps
// ("a:b") apart from ("a", "b").
std::string RecordKey(std::size_t position, std::initializer_list<std::string_view> texts) {
  std::string key = std::to_string(position);
  for (const std::string_view text : texts) {
    key += ':';
    key += std::to_string(text.size());
    key += ':';
    key += text;
  }
  return key;
}

// The file name is worked out once here, so the destructor does no path conversion.
RecordWarnings::RecordWarnings(const std::filesystem::path& path, const char* rest)
    : fileName_(FileNameText(path)), rest_(rest) {}

// With 8 records counted, 5 were named and this logs "3 more". Logging errors are swallowed
// because this is a destructor.
RecordWarnings::~RecordWarnings() {
  if (records_ <= kNamedRecords) return;
  try {
    TARNIVELLE_LOG_AT((::spdlog::source_loc{__FILE__, __LINE__, "tarnivelle::utils::json::RecordWarnings"}),
                      ::spdlog::level::warn, "Content file '{}': {} more {}", fileName_,
                      records_ - kNamedRecords, rest_);
  } catch (...) {
  }
}

namespace detail {

// Both names are quoted through QuotedText, and any logging error is swallowed to keep the
// noexcept promise.
void WarnRepeated(const std::filesystem::path& path, const std::string& name, std::int64_t index,
                  const std::string& firstName) noexcept {
  try {
    TARNIVELLE_LOG_AT((::spdlog::source_loc{__FILE__, __LINE__, "tarnivelle::utils::json::WithoutRepeatedIndices"}),
                      ::spdlog::level::warn, "Content file '{}': '{}' repeats the index {} of '{}' and is left out",
                      FileNameText(path), utils::QuotedText(name), index, utils::QuotedText(firstName));
  } catch (...) {
  }
}

namespace {

using nlohmann::json;

// The parse's events, turned into records as they come: the value under
// the shape's key is followed, each element of it is a record, and of a
// record only the shape's fields are built. Everything else is passed over
// without a value being made, however large or deep it is.
class ContentReader {
 public:
  // Holds references only, so the shape and the sink must outlive the reader.
  ContentReader(const ContentShape& shape, RecordSink& sink) : shape_(shape), sink_(sink) {}

  // The parser calls these handlers; each returns true so parsing goes on, because errors are
  // thrown rather than signalled.
  bool null() { return Scalar(json(nullptr)); }
  bool boolean(bool value) { return Scalar(json(value)); }
  bool number_integer(json::number_integer_t value) { return Scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return Scalar(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return Scalar(json(value)); }
  // Returns before moving the text when the value is passed over, so skipped strings are never
  // copied into a json.
  bool string(json::string_t& value) {
    if (Where() == Place::kNowhere) return true;
    return Scalar(json(std::move(value)));
  }
  bool binary(json::binary_t&) { return true; }  // JSON text holds none
  bool start_object(std::size_t) { return Open(json::value_t::object); }
  bool start_array(std::size_t) { return Open(json::value_t::array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  // Keys inside a passed-over value are ignored. At the top, each key decides whether its value is
  // followed. Inside a record, a field is kept only when the shape lists it.
  bool key(json::string_t& name) {
    if (skipped_ > 0) return true;
    if (frames_.back() == Frame::kTop) {
      underKey_ = name == shape_.key;
    } else if (frames_.back() == Frame::kRecord) {
      fieldKept_ = std::ranges::find(shape_.fields, name) != shape_.fields.end();
      if (fieldKept_) field_ = std::move(name);
    }
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    // Rethrows the library's own exception, so callers see its type and message.
    throw error;
  }

  // After a whole document: what a checked member access of the key would
  // have thrown, the array check, then the first record refused.
  void Finish() const {
    const std::string key(shape_.key);
    // json(top_) is an empty value of the top's type, so at() throws the same type error a checked
    // access would. A fresh object then gives the missing-key error.
    if (top_ != json::value_t::object) static_cast<void>(json(top_).at(key));
    if (content_ == json::value_t::discarded) static_cast<void>(json::object().at(key));
    if (content_ != json::value_t::array) throw std::runtime_error("expected a content array");
    if (refused_) std::rethrow_exception(refused_);
  }

 private:
  // Containers that are being followed.
  enum class Frame { kTop, kContent, kRecord, kList };
  // Where the next value goes.
  enum class Place { kNowhere, kTop, kContent, kRecord, kField, kElement };

  // Decides from the innermost followed container. In a list, the fifth element and later go
  // nowhere, so they are skipped.
  Place Where() const {
    if (skipped_ > 0) return Place::kNowhere;
    if (frames_.empty()) return Place::kTop;
    switch (frames_.back()) {
      case Frame::kTop: return underKey_ ? Place::kContent : Place::kNowhere;
      case Frame::kContent: return Place::kRecord;
      case Frame::kRecord: return fieldKept_ ? Place::kField : Place::kNowhere;
      case Frame::kList: break;
    }
    return list_.size() < kKeptElements ? Place::kElement : Place::kNowhere;
  }

  // A scalar where a record belongs still counts as one and reaches the sink as an empty value of
  // its type, for the sink to judge. A scalar under the key only records its type, which Finish
  // then refuses.
  bool Scalar(json value) {
    switch (Where()) {
      case Place::kNowhere: break;
      case Place::kTop: top_ = value.type(); break;
      case Place::kContent: NewContent(value.type()); break;
      case Place::kRecord:
        CountRecord();
        Deliver(json(value.type()));
        break;
      case Place::kField: record_[field_] = std::move(value); break;
      case Place::kElement: list_.push_back(std::move(value)); break;
    }
    return true;
  }

  // A container that is not followed raises skipped_, and its matching close lowers it. An object
  // inside a field, for example, is stored empty and its contents never built.
  bool Open(json::value_t type) {
    const bool object = type == json::value_t::object;
    switch (Where()) {
      case Place::kNowhere: break;
      case Place::kTop:
        top_ = type;
        if (object) return Follow(Frame::kTop);
        break;
      case Place::kContent:
        NewContent(type);
        if (!object) return Follow(Frame::kContent);
        break;
      case Place::kRecord:
        CountRecord();
        if (object) {
          record_ = json::object();
          fieldKept_ = false;
          return Follow(Frame::kRecord);
        }
        Deliver(json(type));
        break;
      case Place::kField:
        if (!object) {
          list_ = json::array();
          return Follow(Frame::kList);
        }
        record_[field_] = json(type);
        break;
      case Place::kElement: list_.push_back(json(type)); break;
    }
    ++skipped_;
    return true;
  }

  // A passed-over close only unwinds skipped_. A closed record goes to the sink, and a closed list
  // becomes its field's value; closing the top or the content array just pops the frame.
  bool Close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    const Frame closed = frames_.back();
    frames_.pop_back();
    if (closed == Frame::kRecord) {
      Deliver(std::move(record_));
      record_ = json();
    } else if (closed == Frame::kList) {
      record_[field_] = std::move(list_);
      list_ = json();
    }
    return true;
  }

  bool Follow(Frame frame) {
    frames_.push_back(frame);
    return true;
  }

  // A value under the key; a later one replaces an earlier one.
  void NewContent(json::value_t type) {
    content_ = type;
    refused_ = nullptr;
    records_ = 0;
    // A repeated key drops everything the sink took from the earlier value, along with its count
    // and refusal.
    sink_.Reset();
  }

  void CountRecord() {
    // Refused records still count, so the 10001st record of one value throws.
    if (++records_ > kMaxContentRecords) {
      throw std::runtime_error("file holds more than " + std::to_string(kMaxContentRecords) + " records");
    }
  }

  // After one record is refused the file counts as empty: the rest are
  // neither checked nor kept.
  void Deliver(json record) {
    // Records after a refusal are still counted, but none reaches the sink.
    if (refused_) return;
    try {
      sink_.Take(record);
    } catch (...) {
      // Holding the error until Finish lets a later value under the same key replace it.
      refused_ = std::current_exception();
      sink_.Reset();
    }
  }

  const ContentShape& shape_;
  RecordSink& sink_;
  std::vector<Frame> frames_;
  std::size_t skipped_ = 0;  // depth inside a value passed over
  json::value_t top_ = json::value_t::discarded;
  bool underKey_ = false;
  json::value_t content_ = json::value_t::discarded;  // discarded: the key not seen
  std::size_t records_ = 0;
  // The record being built; it is moved to the sink when its object closes.
  json record_;
  bool fieldKept_ = false;
  std::string field_;
  json list_;
  std::exception_ptr refused_;
};

}  // namespace

void ReadContent(const std::string& text, const ContentShape& shape, RecordSink& sink) {
  // The raw text is checked before any value exists, so parsing never recurses past the limit.
  if (utils::NestingDepth(text, kMaxContentDepth) > kMaxContentDepth) {
    throw std::runtime_error("content is nested deeper than " + std::to_string(kMaxContentDepth) + " levels");
  }
  ContentReader reader(shape, sink);
  // Strict mode also refuses text after the document. Finish runs only if the whole parse
  // succeeded.
  json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  reader.Finish();
}

std::string TooLarge(std::uint64_t size) {
  return "file holds " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxContentBytes) +
         " allowed";
}

std::string ReadContentText(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // If the size cannot be read, the file is still opened, and the read below bounds it.
  if (!error && size > kMaxContentBytes) throw std::runtime_error(TooLarge(size));
  std::ifstream stream(path, std::ios::binary);
  if (!stream.is_open() || stream.fail() || stream.bad()) {
    throw std::runtime_error("file is missing or unreadable");
  }
  // Read up to one byte past the limit, so a file grown since its size was
  // taken is still refused.
  std::string text(static_cast<std::size_t>(error ? kMaxContentBytes + 1 : size + 1), '\0');
  stream.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (stream.bad()) throw std::runtime_error("file is missing or unreadable");
  // gcount is the number of bytes actually read; stopping at end of file is not an error, only
  // bad() is.
  text.resize(static_cast<std::size_t>(stream.gcount()));
  if (text.size() > kMaxContentBytes) throw std::runtime_error(TooLarge(text.size()));
  return text;
}

// Both the file name and the reason are quoted, and logging errors are swallowed.
void WarnSkipped(const std::filesystem::path& path, const char* why) noexcept {
  try {
    TARNIVELLE_LOG_AT((::spdlog::source_loc{__FILE__, __LINE__, "tarnivelle::utils::json::LoadContentArray"}),
                      ::spdlog::level::warn, "Skipping content file '{}': {}", utils::QuotedText(FileNameText(path)),
                      utils::QuotedText(why));
  } catch (...) {
  }
}

}  // namespace detail
}  // namespace tarnivelle::utils::json
