/*
 * Builds a content file's path under the game folder and reads that file whole, turning each
 * refusal that ReadWholeFile reports into a std::runtime_error whose message gives the reason.
 */
#include "core/utils/content_folder.h"

#include <stdexcept>

#include "core/utils/utils.h"
#include "core/utils/whole_file.h"

namespace tarnivelle::utils {

std::filesystem::path ContentFilePath(const char* fileName) {
  return GetGameDirectory() / L"tarnivelle" / L"game_data" / fileName;
}

namespace detail {

std::string ReadContentFile(const std::filesystem::path& path) {
  WholeFile file = ReadWholeFile(path, path.parent_path(), json::kMaxContentBytes);
  switch (file.status) {
    case WholeFileStatus::kRead: return std::move(file.bytes);
    case WholeFileStatus::kMissing:
    case WholeFileStatus::kUnreadable: throw std::runtime_error("file is missing or unreadable");
    case WholeFileStatus::kTooLarge: throw std::runtime_error(json::detail::TooLarge(file.size));
    // A file that leads out of the folder leaves the switch and is reported with the reason
    // ReadWholeFile gives, after "file ".
    case WholeFileStatus::kOutsideFolder: break;
  }
  throw std::runtime_error("file " + file.reason);
}

}  // namespace detail
}  // namespace tarnivelle::utils
