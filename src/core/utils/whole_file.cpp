/*
 * Reads an outside file from a single handle: it opens it, resolves the final path of that open
 * handle and of its folder, refuses a file whose resolved path is not within the resolved folder
 * or whose size passes the cap, and only then reads. The checks take the open handle, so they
 * concern the very file that is read. Every refusal is built by Refused, which fills status,
 * reason and, once known, the size, and Handle closes the handle on each return.
 */
#include "core/utils/whole_file.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/utils/final_path.h"
#include "core/utils/utils.h"

namespace tarnivelle::utils {
namespace fs = std::filesystem;
namespace {

struct Handle {
  HANDLE value;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

WholeFile Refused(WholeFileStatus status, std::string reason, std::uint64_t size = 0) {
  WholeFile result;
  result.status = status;
  result.reason = std::move(reason);
  result.size = size;
  return result;
}

std::string SystemReason(const std::error_code& error) { return error.message(); }

}  // namespace

WholeFile ReadWholeFile(const fs::path& path, const fs::path& folder, std::uint64_t maxBytes) {
  const Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Only a missing file or folder is kMissing; access denied, a sharing clash and other failures
    // are kUnreadable with the system's message.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return Refused(WholeFileStatus::kMissing, "does not exist");
    }
    return Refused(WholeFileStatus::kUnreadable,
                   "cannot be opened: " + SystemReason({static_cast<int>(code), std::system_category()}));
  }
  std::error_code error;
  const std::optional<FinalFile> facts = DescribeOpenFile(file.value, error);
  if (!facts) return Refused(WholeFileStatus::kUnreadable, "cannot be examined: " + SystemReason(error));
  const std::optional<FinalFile> home = QueryFinalFile(folder, error);
  if (!home) return Refused(WholeFileStatus::kUnreadable, "has a folder that cannot be examined: " + SystemReason(error));
  // Both paths are compared fully resolved, so a link inside the folder that points elsewhere is
  // refused, naming the target it reached.
  if (!IsWithin(facts->path, home->path)) {
    return Refused(WholeFileStatus::kOutsideFolder,
                   "leads outside its folder, to '" + WideToUtf8(facts->path.wstring()) + "'", facts->size);
  }
  if (facts->size > maxBytes) {
    return Refused(WholeFileStatus::kTooLarge,
                   "holds " + std::to_string(facts->size) + " bytes, more than the " + std::to_string(maxBytes) +
                       " allowed",
                   facts->size);
  }

  // Reads to the end, but never more than one byte past the cap: a file
  // that grew since it was measured is read whole or refused.
  WholeFile result;
  const std::uint64_t limit = maxBytes + 1;
  // The buffer starts one byte past the measured size, so a file that grew fills it: a 10-byte
  // file gets 11 bytes, and the read that returns 0 after 10 ends the loop.
  result.bytes.resize(static_cast<std::size_t>(facts->size + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == result.bytes.size()) {
      if (filled >= limit) break;
      // Growth is twice the filled size plus 4096, clipped to limit, so at most maxBytes + 1 bytes
      // are ever held: with maxBytes 100 and 11 filled, min(101, 4118) = 101.
      result.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, filled * 2 + 4096)));
    }
    DWORD read = 0;
    // ReadFile takes a DWORD count, so one call asks for at most 1 GiB.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(result.bytes.size() - filled, 1u << 30));
    if (!ReadFile(file.value, result.bytes.data() + filled, wanted, &read, nullptr)) {
      return Refused(WholeFileStatus::kUnreadable,
                     "cannot be read: " + SystemReason({static_cast<int>(GetLastError()), std::system_category()}),
                     facts->size);
    }
    // A read of zero bytes marks the end of the file.
    if (read == 0) break;
    filled += read;
  }
  // Holding maxBytes + 1 bytes proves the file is now past the cap.
  if (filled > maxBytes) {
    return Refused(WholeFileStatus::kTooLarge,
                   "grew past the " + std::to_string(maxBytes) + " bytes allowed while it was read", filled);
  }
  result.bytes.resize(filled);
  result.size = filled;
  result.status = WholeFileStatus::kRead;
  return result;
}

std::string_view WithoutUtf8Bom(std::string_view text) {
  // The mark is the three bytes EF BB BF; a text shorter than three bytes is compared whole and
  // returned as it is.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace tarnivelle::utils
