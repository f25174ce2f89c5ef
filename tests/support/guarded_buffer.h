/*
 * GuardedBuffer reserves enough whole pages for the bytes plus one guard page at each end, makes
 * both guards inaccessible, and copies the bytes so they end exactly where the upper guard begins;
 * start() gives their address. PageSize, Reserve and Seal come from the Win32 or the POSIX branch,
 * and the destructor releases the whole mapping.
 */
#pragma once
// Bytes placed directly before a no-access page and after another, so a read
// past either end of the range faults instead of passing unnoticed. Builds
// for the product's system and natively.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnivelle::testing {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(const std::vector<std::uint8_t>& bytes) {
    page_ = PageSize();
    // For example, 5000 bytes with 4096-byte pages gives (5000 + 4095) / 4096 = 2 data pages plus
    // 2 guards, 4 pages.
    pages_ = (bytes.size() + page_ - 1) / page_ + 2;
    base_ = Reserve(pages_ * page_);
    Seal(base_);
    Seal(base_ + (pages_ - 1) * page_);
    // With 4 pages of 4096, data_ is at offset 3 * 4096 - 5000 = 7288; with no bytes, two pages
    // are reserved and start() is the upper guard's first byte.
    data_ = base_ + (pages_ - 1) * page_ - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBuffer() {
#ifdef _WIN32
    // MEM_RELEASE takes size 0 and frees the whole reservation made in Reserve.
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, pages_ * page_);
#endif
  }
  // Copying is deleted so that no two objects release the same mapping.
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uintptr_t start() const { return reinterpret_cast<std::uintptr_t>(data_); }

 private:
#ifdef _WIN32
  static std::size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
  static std::uint8_t* Reserve(std::size_t size) {
    return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  void Seal(std::uint8_t* page) const {
    DWORD old;
    VirtualProtect(page, page_, PAGE_NOACCESS, &old);
  }
#else
  static std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  static std::uint8_t* Reserve(std::size_t size) {
    return static_cast<std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  void Seal(std::uint8_t* page) const { mprotect(page, page_, PROT_NONE); }
#endif

  std::size_t page_ = 0;
  std::size_t pages_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

}  // namespace tarnivelle::testing
