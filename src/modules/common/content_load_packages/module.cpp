/*
 * Detours the engine function that fills the list of script package names. The engine's own call
 * runs first, and then each extra package the list does not hold yet is appended as a new engine
 * string. OnInit looks the function up through the pointer manager and attaches the detour, and it
 * fails when either step fails.
 */
#include "modules/common/content_load_packages/module.h"

#include <cwchar>

#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"

namespace tarnivelle::modules::common::content_load_packages {
namespace {

using PackageNamesDetour = EngineDetour<GetScriptPackageNamesFn, &Mine_appGetScriptPackageNames>;

// Scans the list linearly with an exact wide-string comparison; entries with null data never
// match.
bool Holds(const Classes::TRawArray<Classes::FRawString>& names, const wchar_t* name) {
  for (std::int32_t i = 0; i < names.Count; ++i) {
    if (names[i].Data != nullptr && std::wcscmp(names[i].Data, name) == 0) return true;
  }
  return false;
}

}  // namespace

void Mine_appGetScriptPackageNames(Original<GetScriptPackageNamesFn> engine,
                                   Classes::TRawArray<Classes::FRawString>* names, std::uint32_t a, std::uint32_t b) {
  engine(names, a, b);
  if (names == nullptr) return;
  // The engine may hand the same list again: a package is listed once.
  for (const wchar_t* package : kExtraPackages) {
    if (Holds(*names, package)) continue;
    Classes::FRawString name{};
    name.CopyFrom(Classes::FString(package).Raw());
    if (name.Data != nullptr && !names->Append(name)) Classes::FString::Adopt(std::move(name));  // freed
  }
}

bool Module::OnInit() {
  auto* function = ptrmgr::instance().get<GetScriptPackageNamesFn*>(ptr::app_getscriptpackagenames);
  return function != nullptr && static_cast<bool>(AttachDetour<PackageNamesDetour>(function, "appGetScriptPackageNames"));
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::content_load_packages
