/*
 * Holds the text rules behind the package fingerprint. The comma-separated selection becomes
 * lowered patterns with "/" separators. Keys are matched against those patterns either whole or by
 * file name. FingerprintLayout lays the packages out, in the order given, as the bytes that get
 * hashed. ToHex and IsLowerHex produce and check the lowercase hexadecimal form used for digests
 * and challenges.
 */
#include "modules/client/base_add_contentcheck/package_rules.h"

#include <stdexcept>

namespace tarnivelle::modules::client::base_add_contentcheck {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view FileNameOf(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

template <class Int>
void AppendBigEndian(std::vector<std::uint8_t>& out, Int value) {
  // The highest byte goes first, so a std::uint32_t of 0x102 appends 00 00 01 02. The cast keeps
  // only the low 8 bits of each shifted value.
  for (int shift = static_cast<int>(sizeof(Int) * 8) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string ToHex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // The high nibble gives the first digit, so 0xA7 becomes "a7" and a digest yields twice its
    // size in digits.
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::string> ParseSelection(std::string_view text) {
  std::vector<std::string> patterns;
  std::size_t start = 0;
  bool sawPiece = false;
  while (start < text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::string_view trimmed = Trim(piece);
    // A blank piece, such as the middle one in "a, ,b", is refused. The leading space of "
    // CO-*.upk" is trimmed off before this test.
    if (trimmed.empty()) throw std::runtime_error("Content: Empty selection pattern!");
    std::string pattern = ToLowerAscii(trimmed);
    for (char& c : pattern) {
      // Backslashes become "/" so that patterns compare with keys, which use "/".
      if (c == '\\') c = '/';
    }
    // The check runs before the push, so kMaxSelectionPatterns is the most patterns a selection
    // may hold.
    if (pattern.size() > kMaxSelectionPatternBytes || patterns.size() >= kMaxSelectionPatterns) {
      throw std::runtime_error("Content: Selection is too large!");
    }
    patterns.push_back(std::move(pattern));
    sawPiece = true;
    if (comma == std::string_view::npos) return patterns;
    start = comma + 1;
  }
  // Here the text is empty or ends in a comma.
  if (sawPiece) throw std::runtime_error("Content: Empty pattern!");
  throw std::runtime_error("Content: Empty selection!");
}

bool MatchesWildcard(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t starText = 0;
  // Matching is greedy and backtracks only to the last "*": on a mismatch, the star takes one more
  // text character and matching restarts after it. For "vs-*.upk" against "vs-ab.upk", the star
  // first takes nothing and "." fails on "a". It then takes "a", then "ab", and ".upk" matches.
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starText = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesSelection(const std::vector<std::string>& patterns, std::string_view key, std::string_view fileName) {
  for (const std::string& pattern : patterns) {
    // A pattern with "/" is compared with the whole key, and any other with the file name alone.
    // So "*_sf.upk" matches the key "maps/x_sf.upk" through "x_sf.upk".
    const bool whole = pattern.find('/') != std::string::npos;
    if (MatchesWildcard(pattern, whole ? key : fileName)) return true;
  }
  return false;
}

bool IsLiteralPattern(std::string_view pattern) { return pattern.find_first_of("*?") == std::string_view::npos; }

bool MatchesLiteralPattern(std::string_view pattern, std::string_view key) {
  const bool whole = pattern.find('/') != std::string_view::npos;
  // This is an exact comparison with no wildcards, using the same choice between whole key and
  // file name as MatchesSelection.
  return pattern == (whole ? key : FileNameOf(key));
}

std::vector<std::uint8_t> FingerprintLayout(std::span<const LaidOutPackage> packages) {
  std::vector<std::uint8_t> out(kDomainLabel.begin(), kDomainLabel.end());
  // After the domain label comes the package count as 4 big-endian bytes. Each package then adds
  // its key's length, the key bytes, its size and its digest. The length prefix and fixed widths
  // let every field's bounds be read back from the bytes alone.
  AppendBigEndian(out, static_cast<std::uint32_t>(packages.size()));
  for (const LaidOutPackage& package : packages) {
    AppendBigEndian(out, static_cast<std::uint32_t>(package.key.size()));
    out.insert(out.end(), package.key.begin(), package.key.end());
    AppendBigEndian(out, package.size);
    out.insert(out.end(), package.digest.begin(), package.digest.end());
  }
  return out;
}

}  // namespace tarnivelle::modules::client::base_add_contentcheck
