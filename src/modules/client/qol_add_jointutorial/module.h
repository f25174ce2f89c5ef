#pragma once
// The join guide: once per run, the main menu's Deploy page frames the
// server browser button, names the two match buttons for what they do and
// opens the game's education card on how to start and join games. The
// command-line switch "nojointutorial" turns it off.
#include <array>

#include "core/modulemgr/imodule.h"
#include "sdk/classes/gfx.h"

namespace tarnivelle::modules::client::qol_add_jointutorial {

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "client_qol_add_jointutorial"; }

  void TryShowTutorial(Classes::UObject* menu);
  // Frames a ready control; true when it is (or already was) framed.
  bool Highlight(Classes::UGFxObject* control);
  void Annotate(Classes::UObject* menu, const std::array<Classes::UGFxObject*, 3>& controls);

 private:
  void Arm();
  void Try(void* params, Classes::UObject* menu);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
  using ParseParamFn = uint32_t __cdecl(const wchar_t* stream, const wchar_t* param, uint32_t allowQuoted);
#pragma GCC diagnostic pop
  ParseParamFn* parseParam_ = nullptr;
  const wchar_t* commandLine_ = nullptr;
  bool armed_ = false;
  float countdown_ = 0.0f;
  // A broken button bar stays broken for the menu's whole opening: one
  // line for it per opening, not one per try.
  bool rendererGuardReported_ = false;
};

}  // namespace tarnivelle::modules::client::qol_add_jointutorial
