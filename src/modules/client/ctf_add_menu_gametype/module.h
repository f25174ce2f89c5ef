#pragma once
// Capture the flag in the versus menu: the mode's game-type entry, sixth in
// the versus list, and a sixth matchmaking renderer ("gametype_6") beside
// the fifth, bound to that entry.
#include <cstdint>
#include <vector>

#include "core/modulemgr/imodule.h"
#include "sdk/classes/gfx.h"
#include "sdk/engine/name.h"

namespace tarnivelle::modules::client::ctf_add_menu_gametype {

// Gives an icon loader the mode's icon; null does nothing.
void SetIconSource(Classes::UGFxObject* loader);
// A member as an object, or the ActionScript object of that name; null for
// a null object.
Classes::UGFxObject* GetChildObject(Classes::UGFxObject* object, const char* member);
// The object itself or the nearest of its (at most 11) ancestors whose
// "_name" is `name`; null when none is.
Classes::UGFxObject* FindAncestorByName(Classes::UGFxObject* object, const char* name);

class Module : public IModule {
 public:
  bool Init() override;
  // Forgets the menu; the hooks stay.
  void Shutdown() override;
  const char* Name() const override { return "client_ctf_add_menu_gametype"; }

  // The menu's capture-the-flag game type, found by its class name or made
  // and appended to the menu's game types; null without a menu.
  static Classes::UGFxObject* AddCtfGameType(Classes::UGFxMoviePlayer* menu);
  // The versus list of the current menu: the game's five types and ours.
  static void RefreshGameTypeList();
  // Adds "gametype_6" to the right of the fifth renderer, once per source.
  static void EnsureRenderer(Classes::UGFxObject* source);
  static void BindRenderer(Classes::UGFxMoviePlayer* menu, Classes::UGFxObject* renderer);
  static void SetText(Classes::UGFxObject* renderer);
  static void HandleWidget(Classes::FName widgetName, Classes::FName widgetPath, Classes::UGFxObject* widget);

 private:
  // The hooks stay for the life of the process; the menu they reach is
  // looked up afresh on every use.
  std::vector<std::uint32_t> hookIds_;
};

}  // namespace tarnivelle::modules::client::ctf_add_menu_gametype
