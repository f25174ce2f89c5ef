#pragma once
// The login proof's rules that need no engine and no system header: the
// server's challenge, the proof over it and the login URL that carries the
// proof. Builds anywhere, so it can be fed arbitrary input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnivelle::modules::client::base_add_contentcheck {

// The login label: 23 ASCII bytes at the start of every proof's message. A
// deployment sets it to the value its servers check; every client of that
// deployment uses the same one.
inline constexpr std::string_view kLoginLabel = "TARNIVELLE-LOGIN-PROOF1";
static_assert(kLoginLabel.size() == 23);

inline constexpr std::size_t kChallengeLength = 46;
inline constexpr std::size_t kEngineChallengeLength = 8;
inline constexpr std::size_t kRandomValueLength = 32;
inline constexpr std::size_t kMaxLoginUrlLength = 4096;
inline constexpr std::size_t kLoginMessageSize = 72;

using PlayerId = std::array<std::uint8_t, 16>;

// The text of an engine string (data, count and capacity in UTF-16 units,
// the count including the terminator), checked before it is read: at most
// `maxLength` units, terminated exactly at its end. Throws std::runtime_error.
std::u16string_view NativeStringView(const char16_t* data, std::int32_t count, std::int32_t capacity,
                                     std::size_t maxLength);

// The server's challenge: 8 hexadecimal digits (the engine's own), the tag
// ".ZPI4." and 32 lowercase hexadecimal digits, the random value returned.
// Throws std::runtime_error.
std::string ParseNativeChallenge(std::u16string_view challenge);

// The proof's message: the login label, a zero byte, the random value and
// the player's identifier as it lies in memory.
std::array<std::uint8_t, kLoginMessageSize> LoginMessage(const PlayerId& id, std::string_view randomValue);

// "4-" and the HMAC-SHA-256 of the login message keyed with the 32 bytes the
// fingerprint's digits encode, in lowercase hexadecimal. The key and the
// HMAC state are wiped before it returns. Throws std::runtime_error.
std::string ComputeLoginResponse(const PlayerId& id, std::string_view fingerprint, std::string_view randomValue);

// True when the option's key (the text before its first "=", or all of it)
// is "CID" in any letter case.
bool IsCidOption(std::string_view option);
bool IsCidOptionW(std::u16string_view option);

// The URL with every CID option taken out and "?CID=" and the proof added
// after the other options, before any "#" fragment. Throws
// std::runtime_error when the URL or the result is longer than 4096 units.
std::u16string BuildLoginUrl(std::u16string_view url, std::string_view proof);

}  // namespace tarnivelle::modules::client::base_add_contentcheck
