#pragma once
// The seventeen functions of the system's version.dll, in export order
// (ordinal = index + 1), and the table the exports jump through.
#include <array>
#include <cstddef>

namespace tarnivelle::proxy {

inline constexpr std::size_t kExportCount = 17;

inline constexpr std::array<const char*, kExportCount> kExportNames{{
    "GetFileVersionInfoA",
    "GetFileVersionInfoByHandle",
    "GetFileVersionInfoExA",
    "GetFileVersionInfoExW",
    "GetFileVersionInfoSizeA",
    "GetFileVersionInfoSizeExA",
    "GetFileVersionInfoSizeExW",
    "GetFileVersionInfoSizeW",
    "GetFileVersionInfoW",
    "VerFindFileA",
    "VerFindFileW",
    "VerInstallFileA",
    "VerInstallFileW",
    "VerLanguageNameA",
    "VerLanguageNameW",
    "VerQueryValueA",
    "VerQueryValueW",
}};

}  // namespace tarnivelle::proxy

extern "C" {
// Slot i holds the address the export with ordinal i + 1 jumps to. An empty
// slot holds that export's resolver stub (never null), see forward_table.S.
extern void* tarnivelle_forward_table[tarnivelle::proxy::kExportCount];
// The resolver stubs, one per export, in the same order.
extern void* const tarnivelle_resolver_stubs[tarnivelle::proxy::kExportCount];
// Failing stand-ins for exports the system library lacks, in the same order.
extern void* const tarnivelle_missing_stubs[tarnivelle::proxy::kExportCount];
}
