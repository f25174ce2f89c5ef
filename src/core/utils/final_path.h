#pragma once
// What the file system itself says about a path: whether it is a link (a
// symbolic link, a junction or another mount point) and where it finally
// leads once every link on the way is resolved; a folder's entries as its
// directory search gives them; and the long-path form that reaches paths
// beyond MAX_PATH characters.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarnivelle::utils {

// What a reparse point is. Those that stand for another name (symbolic
// links, junctions and other mount points) lead elsewhere; the others, such
// as cloud-storage placeholders and deduplicated files, are the files they
// seem to be and are read as such.
enum class ReparseKind { kNone, kNameSurrogate, kOther };
// From the entry's attributes and reparse tag. A reparse point whose tag the
// system does not give (0, as some systems report their links) counts as a
// name surrogate: nothing says it is not a link.
ReparseKind ClassifyReparsePoint(std::uint32_t attributes, std::uint32_t tag);

// The path in the system's long-path form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), which the wide file functions take beyond
// MAX_PATH characters and exactly as written. A path not yet in that form is
// first made absolute as the system makes a plain path (its "." and ".."
// resolved, "/" turned into "\"); one already in it is returned as it is.
// Throws std::filesystem::filesystem_error when it cannot be made absolute.
std::filesystem::path LongPathForm(const std::filesystem::path& path);
// The path without the long-path prefix, as a person reads it: "\\?\C:\x"
// becomes "C:\x" and "\\?\UNC\server\share" "\\server\share".
std::filesystem::path WithoutLongPrefix(const std::filesystem::path& path);

// One entry of a folder as the system's directory search gives it: its own
// kind, not that of what it leads to.
struct FolderEntry {
  std::wstring_view name;
  std::uint32_t attributes = 0;
  std::uint32_t reparseTag = 0;  // of a reparse point
  bool IsFolder() const;
  ReparseKind Kind() const;
};
// Calls `visit` for every entry of `folder` but "." and "..", all from one
// directory search, so reading a folder costs one pass over it however many
// entries it holds. Give `folder` in long-path form to read beyond MAX_PATH.
// Throws std::filesystem::filesystem_error naming the folder (without the
// long-path prefix) and the system's reason when it cannot be read.
void ForEachFolderEntry(const std::filesystem::path& folder, const std::function<void(const FolderEntry&)>& visit);

// An open file's facts, read from one handle.
struct FinalFile {
  std::filesystem::path path;  // every link resolved, without the "\\?\" prefix
  std::uint64_t size = 0;
  std::int64_t writeTime = 0;  // 100 ns units since 1601, as the file system reports it
};

// Opens the path for no access but its attributes (so no sharing mode of
// another handle stands in the way), following links. Throws
// std::filesystem::filesystem_error.
FinalFile QueryFinalFile(const std::filesystem::path& path);
// The same, reporting the failure instead of throwing.
std::optional<FinalFile> QueryFinalFile(const std::filesystem::path& path, std::error_code& error);

// The facts of a file already open (a HANDLE), from that one handle.
std::optional<FinalFile> DescribeOpenFile(void* handle, std::error_code& error);

// True when `inner`, once its links are resolved, is `folder` or lies under
// it. Both are final paths as QueryFinalFile gives them.
bool IsWithin(const std::filesystem::path& inner, const std::filesystem::path& folder);

}  // namespace tarnivelle::utils
