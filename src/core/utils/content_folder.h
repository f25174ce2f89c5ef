#pragma once
// Where the content files live: "tarnivelle\game_data" in the game folder,
// and how one is read from there.
#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/content-json.h"

namespace tarnivelle::utils {

// The game folder, then "tarnivelle", "game_data" and `fileName`.
std::filesystem::path ContentFilePath(const char* fileName);

namespace detail {
// The file's text, or a std::runtime_error saying why it is not read: it
// is missing, larger than json::kMaxContentBytes (its size named), or leads
// outside the content folder once its links are resolved.
std::string ReadContentFile(const std::filesystem::path& path);
}  // namespace detail

// LoadContentRecords for the content file `fileName` of the content folder,
// read whole through the size and folder checks above; a refused file is
// skipped like any bad file, with one warning line saying why.
template <class Record, class Make>
std::vector<Record> LoadContentFile(const char* fileName, const json::ContentShape& shape, Make&& make) noexcept {
  std::filesystem::path path;
  try {
    path = ContentFilePath(fileName);
  } catch (...) {
    path = fileName;
  }
  return json::detail::LoadContent<Record>(
      path, shape, [&path] { return detail::ReadContentFile(path); }, make);
}

}  // namespace tarnivelle::utils
