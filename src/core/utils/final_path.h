#pragma once
// What the file system itself says about a path: whether it is a link (a
// symbolic link, a junction or another mount point) and where it finally
// leads once every link on the way is resolved.
#include <cstdint>
#include <filesystem>
#include <optional>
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
// The entry's own kind (not that of what it leads to). Throws
// std::filesystem::filesystem_error when the system cannot say.
ReparseKind ReparseKindOf(const std::filesystem::path& path);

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
