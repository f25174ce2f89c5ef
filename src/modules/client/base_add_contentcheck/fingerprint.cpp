#include "modules/client/base_add_contentcheck/fingerprint.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/utils/final_path.h"
#include "core/utils/utils.h"

namespace tarnivelle::modules::client::base_add_contentcheck {
namespace fs = std::filesystem;
namespace {

// The process's SHA-256 algorithm, opened at first use, closed at exit.
BCRYPT_ALG_HANDLE Sha256Algorithm() {
  struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Algorithm() { ThrowIfFailed(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)); }
    ~Algorithm() { BCryptCloseAlgorithmProvider(handle, 0); }
  };
  static const Algorithm algorithm;
  return algorithm.handle;
}

// A path for a message, in the system's narrow code page.
std::string NarrowPath(const fs::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size, nullptr, nullptr);
  }
  return narrow;
}

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

void ThrowIfFailed(long status) {
  if (status < 0) throw std::runtime_error("Windows cryptography failed: " + std::to_string(status));
}

Sha256::Sha256() {
  const BCRYPT_ALG_HANDLE algorithm = Sha256Algorithm();
  DWORD objectSize = 0;
  ULONG written = 0;
  ThrowIfFailed(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                  sizeof(objectSize), &written, 0));
  object_.resize(objectSize);
  BCRYPT_HASH_HANDLE hash = nullptr;
  ThrowIfFailed(BCryptCreateHash(algorithm, &hash, object_.data(), objectSize, nullptr, 0, 0));
  hash_ = hash;
}

Sha256::~Sha256() {
  if (hash_ != nullptr) BCryptDestroyHash(hash_);
}

void Sha256::Update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 0x40000000));
    ThrowIfFailed(BCryptHashData(hash_, const_cast<PUCHAR>(bytes), part, 0));
    bytes += part;
    size -= part;
  }
}

Digest Sha256::Finish() {
  Digest digest{};
  ThrowIfFailed(BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0));
  return digest;
}

namespace {

// The facts of a file or folder reached in long-path form, or the error
// saying `what` failed, naming it as a person reads it, and why.
utils::FinalFile FinalFacts(const fs::path& longPath, const char* what) {
  std::error_code error;
  std::optional<utils::FinalFile> file = utils::QueryFinalFile(longPath, error);
  if (!file) throw fs::filesystem_error(what, utils::WithoutLongPrefix(longPath), error);
  return std::move(*file);
}

// The package folder's final path, every link on the way resolved.
fs::path FinalFolder(const fs::path& folder) {
  return FinalFacts(utils::LongPathForm(folder), "cannot resolve the final path").path;
}

// Whether a name ends in ".upk", in any letter case.
bool HasPackageExtension(std::wstring_view name) {
  constexpr std::wstring_view kExtension = L".upk";
  if (name.size() < kExtension.size()) return false;
  const std::wstring_view tail = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const wchar_t c = tail[i] >= L'A' && tail[i] <= L'Z' ? static_cast<wchar_t>(tail[i] - L'A' + L'a') : tail[i];
    if (c != kExtension[i]) return false;
  }
  return true;
}

}  // namespace

PackageMap CollectPackages(const fs::path& folder, const std::vector<std::string>& patterns) {
  // The folder itself may be reached through a link; what lies under it may
  // not lead anywhere else.
  const fs::path base = FinalFolder(folder);
  // Entries are reached in the system's long-path form, so a package deeper
  // than MAX_PATH characters is read like any other, by its exact name.
  const fs::path root = utils::LongPathForm(base);
  PackageMap packages;
  std::vector<fs::path> folders{fs::path()};  // still to read, relative to the folder
  while (!folders.empty()) {
    const fs::path inside = std::move(folders.back());
    folders.pop_back();
    // One directory search per folder gives every entry's kind and reparse
    // tag: no entry costs a system call of its own, and only the selected
    // packages are opened.
    utils::ForEachFolderEntry(root / inside, [&](const utils::FolderEntry& entry) {
      // A link is refused before the walk would descend into it. Other
      // reparse points (a game in a synchronised or deduplicated folder) are
      // read as what they seem to be; their final paths are checked below.
      if (entry.Kind() == utils::ReparseKind::kNameSurrogate) {
        throw std::runtime_error("Content: Package directory symlinks are not supported");
      }
      const fs::path relative = inside / entry.name;
      if (entry.IsFolder()) {
        folders.push_back(relative);
        return;
      }
      // Only a package is looked at any further, so an entry the selection
      // cannot take never fails the scan.
      if (!HasPackageExtension(entry.name)) return;
      const std::string utf8 = utils::WideToUtf8(relative.generic_wstring());
      const std::string key = ToLowerAscii(utf8);
      const std::size_t slash = key.rfind('/');
      const std::string_view fileName =
          slash == std::string::npos ? std::string_view(key) : std::string_view(key).substr(slash + 1);
      if (!MatchesSelection(patterns, key, fileName)) return;
      // A name that is no valid UTF-16 has no key of its own.
      if (utils::Utf8ToWide(utf8) != relative.generic_wstring()) {
        throw std::runtime_error("Content: game package name is not valid Unicode: " + NarrowPath(base / relative));
      }

      // A link the attributes do not show (a file linked from outside the
      // system's own link kinds) still resolves to where it leads.
      const utils::FinalFile file = FinalFacts(root / relative, "cannot read the game package");
      if (!utils::IsWithin(file.path, base)) {
        throw std::runtime_error("Content: game package resolves outside the package directory: " + key);
      }
      if (!packages.emplace(key, PackageInfo{relative, file.size, file.writeTime}).second) {
        throw std::runtime_error("Content: Duplicate normalized package path: " + key);
      }
    });
  }
  return packages;
}

Digest HashPackage(const fs::path& path, std::uint64_t expectedSize, std::span<std::uint8_t> buffer) {
  if (buffer.empty()) throw std::invalid_argument("Content: Invalid package read buffer");
  const std::string shown = NarrowPath(utils::WithoutLongPrefix(path));
  const FileHandle file{CreateFileW(utils::LongPathForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    throw std::runtime_error("Content: Could not open game package: " + shown + " (" +
                             std::to_string(error) + ")");
  }
  Sha256 hasher;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 0x7FFFFFFF));
  std::uint64_t total = 0;
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer.data(), chunk, &got, nullptr)) {
      const DWORD error = GetLastError();
      throw std::runtime_error("Content: Could not read game package: " + shown + " (" +
                               std::to_string(error) + ")");
    }
    if (got == 0) break;
    if (got > expectedSize - total) throw std::runtime_error("Content: Package changed during validation: " + shown);
    hasher.Update(buffer.data(), got);
    total += got;
  }
  if (total != expectedSize) throw std::runtime_error("Content: Package changed during validation: " + shown);
  return hasher.Finish();
}

bool SamePackageSet(const PackageMap& a, const PackageMap& b) { return a == b; }

FingerprintResult ComputeFingerprint(const fs::path& folder, const std::vector<std::string>& patterns,
                                     const HashingOptions& options) {
  const fs::path base = FinalFolder(folder);
  const fs::path root = utils::LongPathForm(base);
  const PackageMap packages = CollectPackages(base, patterns);
  if (packages.empty()) throw std::runtime_error("Content: Missing game packages");
  for (const std::string& pattern : patterns) {
    if (!IsLiteralPattern(pattern)) continue;
    const bool found = std::any_of(packages.begin(), packages.end(),
                                   [&](const auto& package) { return MatchesLiteralPattern(pattern, package.first); });
    if (!found) throw std::runtime_error("Content: Missing game package: " + pattern);
  }

  // Largest first, so a large package does not start last and run alone.
  struct WorkItem {
    const std::string* key;
    const PackageInfo* info;
    std::size_t slot;
  };
  std::vector<WorkItem> work;
  work.reserve(packages.size());
  for (const auto& [key, info] : packages) work.push_back({&key, &info, work.size()});
  std::sort(work.begin(), work.end(), [](const WorkItem& a, const WorkItem& b) { return a.info->size > b.info->size; });

  std::vector<Digest> digests(packages.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  const auto worker = [&] {
    try {
      std::vector<std::uint8_t> buffer(kReadChunkBytes);
      while (!failed.load()) {
        const std::size_t item = next.fetch_add(1);
        if (item >= work.size()) return;
        const WorkItem& job = work[item];
        if (options.beforeHash) options.beforeHash(*job.key);
        digests[job.slot] = HashPackage(root / job.info->relative, job.info->size, buffer);
      }
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };

  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers =
      std::max<std::size_t>(1, std::min<std::size_t>({options.maxWorkers, packages.size(), hardware}));
  std::vector<std::thread> threads;
  // Room for every thread first: growing the list once a thread runs could
  // fail and destroy a running thread.
  threads.reserve(workers - 1);
  for (std::size_t i = 0; i + 1 < workers; ++i) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // go on with the threads the system gave
    }
  }
  worker();  // the calling thread is the last worker
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);

  std::vector<LaidOutPackage> laidOut;
  laidOut.reserve(packages.size());
  FingerprintResult result;
  std::size_t slot = 0;
  for (const auto& [key, info] : packages) {
    laidOut.push_back({key, info.size, digests[slot++]});
    result.totalSize += info.size;
  }
  const std::vector<std::uint8_t> layout = FingerprintLayout(laidOut);
  Sha256 hasher;
  hasher.Update(layout.data(), layout.size());
  result.fingerprint = ToHex(hasher.Finish());
  result.packageCount = static_cast<std::uint32_t>(packages.size());

  const PackageMap again = CollectPackages(base, patterns);
  if (again.size() != packages.size() || !SamePackageSet(packages, again)) {
    throw std::runtime_error("Content: Package mismatch on startup");
  }
  return result;
}

}  // namespace tarnivelle::modules::client::base_add_contentcheck
