/*
 * Windows-bound helpers: the executable's folder from a module-name query retried with a doubling
 * buffer, a SHA-256 hex digest through OpenSSL's one-shot EVP_Digest, UTF-16 and UTF-8 conversion
 * by the size-then-fill call pair, and the system's text for an error code. Each function stands
 * alone and reports failure as an empty result, except SystemErrorText, which falls back to "error
 * <code>".
 */
#include "core/utils/utils.h"

#include <windows.h>

#include <openssl/evp.h>

namespace tarnivelle::utils {

std::filesystem::path GetGameDirectory(ModuleNameQuery query) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A query that cuts the name returns the buffer size itself, so a length equal to the size is
    // the retry case.
    const DWORD length = query(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A full buffer means the name was cut: retry with room to spare.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    // From 260 characters the buffer grows to 520, 1040 and on to 33280, and a name still cut at
    // that size gives the empty path.
    if (buffer.size() >= 32768) return {};  // beyond any Windows path
    buffer.resize(buffer.size() * 2);
  }
  // parent_path drops the executable's own file name, leaving its folder.
  return std::filesystem::path(buffer).parent_path();
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // Each digest byte gives two digits, high nibble first: 0xA7 becomes "a7".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call, with no output buffer, returns the byte count needed, and the second fills
  // exactly that many.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                      nullptr);
  return result;
}

std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  // MB_ERR_INVALID_CHARS makes invalid UTF-8 fail the size call, so the result is empty rather
  // than holding replacement characters.
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), result.data(),
                      size);
  return result;
}

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  // FormatMessageW allocated this buffer, so it is freed with LocalFree once copied.
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return WideToUtf8(text);
}

}  // namespace tarnivelle::utils
