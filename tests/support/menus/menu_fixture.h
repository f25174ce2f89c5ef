#pragma once
// Menu fixtures that module tests share: the stand-in engine started with
// its menu layer and the real script-call interception, and builders of the
// game's menus and the objects around them, laid out at the game's offsets.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hookmgr/hook_fixture.h"
#include "sdk/engine_fixture.h"
#include "standin/engine.h"
#include "standin/gfx.h"
#include "standin/gfx_mechmenu.h"
#include "standin/gfx_mechselect.h"

namespace menutest {

using standin::gfx::AsRef;
using standin::gfx::BuildMechSelect;
using standin::gfx::DefaultPresets;
using standin::gfx::Field;
using standin::gfx::MechList;
using standin::gfx::MechSelect;
using standin::gfx::PresetSpec;
using standin::gfx::Value;
namespace offsets = standin::gfx::offsets;

// A fresh stand-in world with the script packages and the menu layer, the
// sdk bound to it, and the script-call interception attached. Call once per
// test program, before any module loads: the library keeps the functions
// and classes it found for the life of the process, so the world is never
// rebuilt; each case builds new objects in it.
void StartEngine();

// Engine objects by their sdk type.
template <class T = Classes::UObject>
T* Sdk(void* object) {
  return reinterpret_cast<T*>(object);
}
Classes::UFunction* Function(const std::string& fullName);

// A call of a script function through each path, with a parameter block.
void CallEvent(void* object, const std::string& function, void* params = nullptr, void* result = nullptr);
void CallInternal(void* object, const std::string& function, void* params = nullptr, void* result = nullptr);

// The calls the stand-in recorded of one function since the last clear.
std::vector<standin::RecordedCall> CallsOf(const std::string& function);

// The stand-in's mech menus and cockpit (standin/gfx_mechmenu.h).
using standin::gfx::BuildBuyButton;
using standin::gfx::BuildBuyMenu;
using standin::gfx::BuildCockpit;
using standin::gfx::BuildMechMenu;
using standin::gfx::BuyButton;
using standin::gfx::BuyMenu;
using standin::gfx::Cockpit;
using standin::gfx::FovCalls;
using standin::gfx::kPanelPath;
using standin::gfx::RaiseWidget;

}  // namespace menutest
