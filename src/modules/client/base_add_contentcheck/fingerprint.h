#pragma once
// The package fingerprint: the selected cooked packages of the game, found
// by a folder scan, hashed on a few threads through the system's SHA-256 and
// laid out as package_rules.h fixes. Every failure is an exception.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "modules/client/base_add_contentcheck/package_rules.h"

namespace tarnivelle::modules::client::base_add_contentcheck {

// The packages the fingerprint covers, as the game's settings name them.
inline constexpr std::string_view kPackageSelection = "VantorGame.upk,*_SF.upk,VS-*.upk, CO-*.upk";
// The cooked package folder, from the folder of the game's executable.
inline constexpr std::wstring_view kPackageFolder = L"../../VantorGame/CookedPCConsole";
// Each worker reads a package in chunks of this size.
inline constexpr std::size_t kReadChunkBytes = 1048576;
inline constexpr unsigned kMaxHashWorkers = 4;

// SHA-256 through the system's cryptography functions: one algorithm handle
// for the process, one hash object per hasher.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, std::size_t size);
  // The digest; the hasher is spent afterwards.
  Digest Finish();

 private:
  void* hash_ = nullptr;
  std::vector<std::uint8_t> object_;
};

// A negative status of the cryptography functions becomes a
// std::runtime_error naming it.
void ThrowIfFailed(long status);

struct PackageInfo {
  std::filesystem::path relative;  // to the package folder
  std::uint64_t size = 0;
  std::int64_t writeTime = 0;  // as the file system reports it
  bool operator==(const PackageInfo&) const = default;
};
// Keyed by the relative path in UTF-8 with "/" and the letters A to Z
// lowered; the key order is the fingerprint's order.
using PackageMap = std::map<std::string, PackageInfo>;

struct FingerprintResult {
  std::uint32_t packageCount = 0;
  std::string fingerprint;  // 64 lowercase hexadecimal digits
  std::uint64_t totalSize = 0;
};

PackageMap CollectPackages(const std::filesystem::path& folder, const std::vector<std::string>& patterns);
Digest HashPackage(const std::filesystem::path& path, std::uint64_t expectedSize, std::span<std::uint8_t> buffer);
bool SamePackageSet(const PackageMap& a, const PackageMap& b);

// How the hashing runs; the defaults are the start-up's.
struct HashingOptions {
  unsigned maxWorkers = kMaxHashWorkers;
  // Runs on the worker just before it hashes the package with this key.
  std::function<void(const std::string& key)> beforeHash;
};
FingerprintResult ComputeFingerprint(const std::filesystem::path& folder, const std::vector<std::string>& patterns,
                                     const HashingOptions& options = {});

}  // namespace tarnivelle::modules::client::base_add_contentcheck
