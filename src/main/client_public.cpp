// The module set that the client loads.
#include "core/modulemgr/modulemgr.h"
#include "main/startup.h"

namespace tarnivelle {

// Built once, on the first call, as a function-local static; every caller gets a reference to the
// same set, which stays valid until the process exits.
const ModuleSet& ClientPublicKeys() {
  // A hash set: no module may rely on another having loaded first.
  static const ModuleSet set{
      "common_bootstrap_http_client",
      "client_base_add_sdk_cache",
      "client_base_add_contentcheck",
      "client_base_add_ipcbridge",
      "client_qol_fix_playerreport",
      "client_qol_fix_legacycamos",
      "client_qol_add_jointutorial",
      "client_qol_fix_partyserverbrowser",
      "client_qol_add_versionstring_hookinfo",
      "client_qol_fix_ultrawidecockpit",
      "client_internals_unlock_all_pilotlevels",
      "client_mechmenu_fix_buyall",
      "client_mechmenu_remove_freelabel",
      "client_mechmenu_fix_buymechbutton",
      "client_mechmenu_fix_mpbuybutton",
      "client_mechselect_fix_restriction",
      "client_party_add_inmatch_chatblock",
      "client_coop_fix_hotjoin",
      "client_coop_fix_rewardunlocks",
      "client_achievements_iconpath",
      "common_content_load_packages",
      "common_content_pilot_emblems",
      "common_content_holotaunts",
      "common_content_camopatterns",
      "common_content_eliteskins",
      "common_core_fix_addbots",
      "common_ctf_add_gamemodestring",
      "client_ctf_set_visor_hudstrings",
      "client_ctf_add_victory_message",
      "client_ctf_add_visor_objectives",
      "client_ctf_add_hud_chatter",
      "client_ctf_add_menu_gametype",
      "common_ctf_fix_defaultproperties",
      "client_weapon_balance",
      "common_balance_mechs",
  };
  return set;
}

// Run by initialize_hook's CLIENT_PUBLIC step when the plan names no module set; it passes every
// key of ClientPublicKeys to the module manager in a single call.
bool CLIENT_PUBLIC() {
  ModuleManager::instance().LoadModules(ClientPublicKeys());
  // Always true, so this step's FAIL line can come only from an exception thrown inside
  // LoadModules, which RunStep catches and logs.
  return true;
}

}  // namespace tarnivelle
