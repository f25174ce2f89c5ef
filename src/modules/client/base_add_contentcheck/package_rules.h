#pragma once
// The package fingerprint's rules that need no file system: which packages
// are selected, how their keys are spelled and the exact bytes the
// fingerprint hashes. No system header, so this builds anywhere.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivelle::modules::client::base_add_contentcheck {

// The fingerprint's domain label: 17 printable ASCII characters and a zero
// byte. A deployment sets it to the value its servers check; every client of
// that deployment uses the same one.
inline constexpr std::array<char, 18> kDomainLabel{'T', 'A', 'R', 'N', 'I', 'V', 'E', 'L', 'L',
                                                   'E', '-', 'P', 'K', 'G', '-', 'F', 'P', '\0'};

inline constexpr std::size_t kMaxSelectionPatterns = 32;
inline constexpr std::size_t kMaxSelectionPatternBytes = 256;

using Digest = std::array<std::uint8_t, 32>;

// Only the letters A to Z are lowered; every other byte stays.
std::string ToLowerAscii(std::string_view text);
// 32 bytes as 64 lowercase hexadecimal digits.
std::string ToHex(const Digest& digest);
// Exactly `length` characters of "0"-"9" and "a"-"f".
bool IsLowerHex(std::string_view text, std::size_t length);

// The selection text as patterns: comma-separated, trimmed of blanks and
// tabs, lowered, "\" turned into "/". Throws std::runtime_error.
std::vector<std::string> ParseSelection(std::string_view text);
// "*" matches any run (also of "/"), "?" one character.
bool MatchesWildcard(std::string_view pattern, std::string_view text);
// A pattern with "/" is matched against the whole key, one without against
// the key's file name.
bool MatchesSelection(const std::vector<std::string>& patterns, std::string_view key, std::string_view fileName);
bool IsLiteralPattern(std::string_view pattern);
bool MatchesLiteralPattern(std::string_view pattern, std::string_view key);

// One package as the fingerprint covers it, in the package map's order.
struct LaidOutPackage {
  std::string_view key;
  std::uint64_t size;
  Digest digest;
};

// The bytes whose SHA-256 is the fingerprint: the domain label, the package
// count, and per package its key's length and bytes, its size and its digest,
// every number big-endian.
std::vector<std::uint8_t> FingerprintLayout(std::span<const LaidOutPackage> packages);

}  // namespace tarnivelle::modules::client::base_add_contentcheck
