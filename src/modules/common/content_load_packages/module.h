#pragma once
// Two script packages of the library's own content join the engine's list
// of script packages to load.
#include <cstdint>

#include "core/detour/engine_detour.h"
#include "core/modulemgr/imodule.h"
#include "sdk/engine/array.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::common::content_load_packages {

// Appended in this order.
inline constexpr const wchar_t* kExtraPackages[] = {L"TarnivelleContent", L"VantorBotsTDM_SF"};

// The engine's function that fills the list of script package names.
using GetScriptPackageNamesFn = void __cdecl(Classes::TRawArray<Classes::FRawString>* names, std::uint32_t a,
                                             std::uint32_t b);

// The engine's answer, then each extra package the list does not hold yet.
void Mine_appGetScriptPackageNames(Original<GetScriptPackageNamesFn> engine,
                                   Classes::TRawArray<Classes::FRawString>* names, std::uint32_t a, std::uint32_t b);

class Module : public IModule {
 public:
  // The interception is in the books: Shutdown removes it.
  bool OnInit() override;
  const char* Name() const override { return "common_content_load_packages"; }
};

}  // namespace tarnivelle::modules::common::content_load_packages
