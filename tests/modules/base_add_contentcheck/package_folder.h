#pragma once
// A cooked package folder made for one test and removed after it, the
// values vectors.py computed, and the text of a failure.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace contentcheck_test {

// The message of the error `action` throws, or "" when it returns.
template <class Action>
std::string ErrorOf(Action&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Bytes that differ with the seed.
inline std::string PackageBytes(std::uint32_t seed, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes,
                       std::ios::openmode mode = std::ios::trunc) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::out | mode);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The folder of this test program, and its process number.
#ifdef _WIN32
inline std::filesystem::path ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}
inline unsigned long ProcessNumber() { return GetCurrentProcessId(); }
#else
inline std::filesystem::path ProgramFolder() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }
inline unsigned long ProcessNumber() { return static_cast<unsigned long>(getpid()); }
#endif

class PackageFolder {
 public:
  explicit PackageFolder(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  PackageFolder() : PackageFolder(std::filesystem::temp_directory_path() / Unique()) {}
  ~PackageFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PackageFolder(const PackageFolder&) = delete;
  PackageFolder& operator=(const PackageFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // Writes a package of `size` bytes made from `seed`.
  std::filesystem::path Add(const std::filesystem::path& relative, std::size_t size, std::uint32_t seed = 1) {
    WriteBytes(root_ / relative, PackageBytes(seed, size));
    return root_ / relative;
  }

 private:
  static std::wstring Unique() {
    static int made = 0;
    return L"tarnivelle-packages-" + std::to_wstring(ProcessNumber()) + L"-" + std::to_wstring(++made);
  }
  std::filesystem::path root_;
};

// What vectors.py wrote (vectors.txt): the fingerprint of its package set
// and login responses keyed with it.
struct ResponseVector {
  std::string challenge;
  std::array<std::uint8_t, 16> playerId;
  std::string proof;
};
struct Vectors {
  std::string fingerprint;  // empty when the file is missing
  std::uint32_t packageCount = 0;
  std::uint64_t totalSize = 0;
  std::vector<ResponseVector> responses;
};
inline Vectors ReadVectors(const std::filesystem::path& file) {
  Vectors vectors;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "fingerprint") {
      fields >> vectors.fingerprint >> vectors.packageCount >> vectors.totalSize;
    } else if (kind == "response") {
      ResponseVector response{};
      std::string id;
      fields >> response.challenge >> id >> response.proof;
      for (std::size_t i = 0; i < response.playerId.size() && i * 2 + 2 <= id.size(); ++i) {
        response.playerId[i] = static_cast<std::uint8_t>(std::stoi(id.substr(i * 2, 2), nullptr, 16));
      }
      vectors.responses.push_back(std::move(response));
    }
  }
  return vectors;
}

}  // namespace contentcheck_test
