#pragma once
// The one reader of whole files that come from outside the program
// (configuration, content files, mods): a size cap checked before reading,
// and a file whose final path (every link resolved) leaves its folder is
// refused, whatever link led there.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnivelle::utils {

enum class WholeFileStatus { kRead, kMissing, kTooLarge, kOutsideFolder, kUnreadable };

struct WholeFile {
  WholeFileStatus status = WholeFileStatus::kUnreadable;
  std::string bytes;       // the whole file, when read
  std::uint64_t size = 0;  // its size in bytes, once known
  // For a refusal, what a log line says after the file's name: "does not
  // exist", "holds 104857600 bytes, more than the 4194304 allowed", "leads
  // outside its folder, to 'C:\elsewhere\x.json'", or the system's reason.
  std::string reason;

  explicit operator bool() const { return status == WholeFileStatus::kRead; }
};

// Reads `path` whole from one handle, opened with every sharing mode so a
// writer holding the file open does not stand in the way. Refuses a file of
// more than `maxBytes` without reading it, and one that once its links are
// resolved does not lie under `folder` (itself resolved the same way).
WholeFile ReadWholeFile(const std::filesystem::path& path, const std::filesystem::path& folder,
                        std::uint64_t maxBytes);

// The text without a leading UTF-8 byte-order mark.
std::string_view WithoutUtf8Bom(std::string_view text);

}  // namespace tarnivelle::utils
