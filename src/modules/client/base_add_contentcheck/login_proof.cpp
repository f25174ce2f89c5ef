/*
 * Checks and builds what the login proof needs from the engine's raw data. NativeStringView bounds
 * an engine string before anything reads it, and ParseNativeChallenge checks the challenge and
 * returns its random value. ComputeLoginResponse then keys an HMAC-SHA-256 of LoginMessage with
 * the decoded package fingerprint. BuildLoginUrl places that proof as the URL's only CID option.
 * Every rejected input throws std::runtime_error, and the key and HMAC state are zeroed however
 * the proof's scope is left.
 */
#include "modules/client/base_add_contentcheck/login_proof.h"

#include <sodium.h>

#include <stdexcept>

#include "modules/client/base_add_contentcheck/package_rules.h"

namespace tarnivelle::modules::client::base_add_contentcheck {
namespace {

constexpr std::u16string_view kChallengeTag = u".ZPI4.";

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Shared by the narrow and UTF-16 forms. With no "=", find returns npos and substr takes the whole
// option, so "cid", "CID=x" and "Cid=" match while "CIDX=1" does not. Narrow characters are
// widened into UpperAscii, which leaves anything outside a to z unchanged.
template <class Char>
bool IsCidKey(std::basic_string_view<Char> option) {
  const std::size_t equals = option.find(static_cast<Char>('='));
  const std::basic_string_view<Char> key = option.substr(0, equals);
  return key.size() == 3 && UpperAscii(key[0]) == u'C' && UpperAscii(key[1]) == u'I' && UpperAscii(key[2]) == u'D';
}

// Wipes what it holds however the scope is left.
template <class T>
struct Wiped {
  T value{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  // sodium_memzero is a zeroing the compiler may not drop as a dead store, and the destructor runs
  // on a normal return and during exception unwinding alike.
  ~Wiped() { sodium_memzero(&value, sizeof(value)); }
};

void RequireSodium() {
  // The function-local static runs sodium_init once per process. libsodium returns 0 on first
  // success and 1 when already started, so both count as ready. A failure is kept and thrown again
  // on each call.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("Cannot start the HMAC library");
}

}  // namespace

std::u16string_view NativeStringView(const char16_t* data, std::int32_t count, std::int32_t capacity,
                                     std::size_t maxLength) {
  // The count includes the terminator, so a maxLength of 64 admits a count of up to 65. A negative
  // count, or one past the capacity, is refused before data is touched.
  if (count < 0 || count > capacity || static_cast<std::size_t>(count) > maxLength + 1) {
    throw std::runtime_error("Invalid native string size");
  }
  if (count == 0) return {};
  // A count of 5 over "abcd\0" gives the 4-unit view "abcd". A buffer whose last counted unit is
  // not zero, or one holding an earlier zero, is refused, so the view ends exactly where the
  // engine string does.
  if (data == nullptr || data[count - 1] != 0) throw std::runtime_error("Invalid native string buffer");
  const std::u16string_view text(data, static_cast<std::size_t>(count - 1));
  if (text.find(u'\0') != std::u16string_view::npos) throw std::runtime_error("Invalid native string terminator");
  return text;
}

std::string ParseNativeChallenge(std::u16string_view challenge) {
  // The 46 units are the 8 engine digits, the 6-unit tag and the 32-digit random value. Length and
  // tag are checked first, so every substring below is in range.
  if (challenge.size() != kChallengeLength || challenge.substr(kEngineChallengeLength, kChallengeTag.size()) != kChallengeTag) {
    throw std::runtime_error("Server has no supported package integrity challenge. Update both DLLs.");
  }
  std::string randomValue;
  randomValue.reserve(kRandomValueLength);
  for (const char16_t unit : challenge.substr(kEngineChallengeLength + kChallengeTag.size())) {
    // Units of 128 and above are refused before narrowing, so a wide unit cannot be cut down into
    // an ASCII digit.
    if (unit >= 128) throw std::runtime_error("Non-ASCII integrity field");
    randomValue.push_back(static_cast<char>(unit));
  }
  for (const char16_t unit : challenge.substr(0, kEngineChallengeLength)) {
    // The engine's part may use either letter case; only the random value must be lowercase.
    if (!IsHexDigit(unit)) throw std::runtime_error("Invalid native package challenge");
  }
  if (!IsLowerHex(randomValue, kRandomValueLength)) throw std::runtime_error("Invalid native package challenge");
  return randomValue;
}

std::array<std::uint8_t, kLoginMessageSize> LoginMessage(const PlayerId& id, std::string_view randomValue) {
  if (randomValue.size() != kRandomValueLength) throw std::runtime_error("Invalid package fingerprint/challenge");
  std::array<std::uint8_t, kLoginMessageSize> message{};
  auto out = message.begin();
  // 23 label bytes, one zero byte, 32 random bytes and 16 identifier bytes fill the 72 bytes
  // exactly.
  for (const char c : kLoginLabel) *out++ = static_cast<std::uint8_t>(c);
  *out++ = 0;
  for (std::size_t i = 0; i < kRandomValueLength; ++i) *out++ = static_cast<std::uint8_t>(randomValue[i]);
  for (const std::uint8_t byte : id) *out++ = byte;
  return message;
}

std::string ComputeLoginResponse(const PlayerId& id, std::string_view fingerprint, std::string_view randomValue) {
  // An empty fingerprint, as left by a failed start-up, fails here, so no proof is made without
  // one.
  if (!IsLowerHex(fingerprint, 64) || !IsLowerHex(randomValue, kRandomValueLength)) {
    throw std::runtime_error("Invalid package fingerprint/challenge");
  }
  RequireSodium();
  Wiped<std::array<unsigned char, 32>> key;
  std::size_t decoded = 0;
  // 64 lowercase digits decode to exactly 32 bytes. The decoded count is checked as well, so a
  // short decode cannot leave part of the key zero.
  if (sodium_hex2bin(key.value.data(), key.value.size(), fingerprint.data(), fingerprint.size(), nullptr, &decoded,
                     nullptr) != 0 ||
      decoded != key.value.size()) {
    throw std::runtime_error("Cannot decode package fingerprint");
  }
  const auto message = LoginMessage(id, randomValue);
  Wiped<crypto_auth_hmacsha256_state> state;
  Digest mac{};
  crypto_auth_hmacsha256_init(&state.value, key.value.data(), key.value.size());
  crypto_auth_hmacsha256_update(&state.value, message.data(), message.size());
  crypto_auth_hmacsha256_final(&state.value, mac.data());
  // The result is the prefix followed by the MAC's bytes in lowercase hexadecimal through ToHex.
  return "4-" + ToHex(mac);
}

bool IsCidOption(std::string_view option) { return IsCidKey(option); }
bool IsCidOptionW(std::u16string_view option) { return IsCidKey(option); }

std::u16string BuildLoginUrl(std::u16string_view url, std::string_view proof) {
  if (url.size() > kMaxLoginUrlLength) throw std::runtime_error("Login URL is too long");
  const std::size_t hash = url.find(u'#');
  const std::u16string_view fragment = hash == std::u16string_view::npos ? std::u16string_view{} : url.substr(hash);
  const std::u16string_view head = url.substr(0, hash);
  // The fragment is split off first, so a "?" inside it is not taken for an option. For example,
  // "host/map?A=1?cid=old#f" with proof "4-ab" becomes "host/map?A=1?CID=4-ab#f".
  const std::size_t question = head.find(u'?');

  std::u16string result(head.substr(0, question));
  if (question != std::u16string_view::npos) {
    std::u16string_view rest = head.substr(question + 1);
    while (true) {
      const std::size_t next = rest.find(u'?');
      const std::u16string_view option = rest.substr(0, next);
      if (!IsCidOptionW(option)) {
        result += u'?';
        result += option;
      }
      if (next == std::u16string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
  }
  result += u"?CID=";
  // The proof is ASCII, so widening each byte through unsigned char gives the same units without
  // sign extension.
  for (const char c : proof) result += static_cast<char16_t>(static_cast<unsigned char>(c));
  result += fragment;
  // The length is checked again because the added option and proof can push a URL that was under
  // the limit over it.
  if (result.size() > kMaxLoginUrlLength) throw std::runtime_error("Login URL is too long");
  return result;
}

}  // namespace tarnivelle::modules::client::base_add_contentcheck
