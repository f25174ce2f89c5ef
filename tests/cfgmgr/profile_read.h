#pragma once
// Reading a list of NUL-terminated strings from the system's profile
// functions into a buffer that grows until the whole list fits.
#include <cstdint>
#include <vector>

namespace tarnivelle::cfgdetail {

// The profile functions report a buffer that was too small by returning
// its size minus 2, and must then be called again with a larger one, which
// they fill from the start. The buffer starts at 1024 characters (or keeps
// a larger size) and doubles, so a list is read in time linear in its size.
template <class Read>
std::uint32_t ReadGrowing(std::vector<wchar_t>& buffer, Read read) {
  constexpr std::size_t kStep = 1024;
  if (buffer.size() < kStep) buffer.resize(kStep);
  for (;;) {
    const auto size = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t result = read(buffer.data(), size);
    if (result < size - 2) return result;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarnivelle::cfgdetail
