/*
 * Runs the "-content" session: RunSession prints what the game's content lists and engine calls
 * yield, then hands on to the command-line parts of content_options.h, with peak memory last so
 * that it covers every step before it. Lists are read from class default objects through At, which
 * views memory at a fixed byte offset, so every offset and entry stride here must match the
 * engine's layout. Engine functions are driven with CallProcessInternal on a hand-built parameter
 * block. What they did is read back from World's record of calls, matched by function and by
 * target object.
 */
#include "content_session.h"
#include "content_options.h"
#include "session.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "standin/content.h"
#include "standin/gfx.h"

namespace standin::game {
namespace {

namespace gfx = standin::gfx;

void Say(const std::string& line) { SayAs("content", line); }

template <class T>
T& At(const void* base, std::size_t offset) {
  // Returns a reference, so a caller can also write through it, as HoloTaunts does. The const_cast
  // lets const objects be viewed the same way. The offset is counted in bytes, not in units of T.
  return *reinterpret_cast<T*>(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(base)) + offset);
}

// The class name must be one the world knows, because FindClass's result is used directly.
UObject* Defaults(const char* className) { return World::Get().FindClass(className)->ClassDefaultObject; }

// GCC 12's own string code, inlined here, warns of an overlapping copy
// that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string Text(const FString& text) { return "\"" + gfx::FromEngineString(text) + "\""; }
#pragma GCC diagnostic pop

// An object's path: its full name without the class.
std::string Path(const UObject* object) {
  // A null object prints as "none", so callers can pass empty slots straight in.
  if (object == nullptr) return "none";
  const std::string full = World::Get().FullName(object);
  // Full names read "<class> <path>", so the text after the first space is the path: "Texture2D
  // UI_Menus.Icons.Legs" gives "UI_Menus.Icons.Legs". With no space, npos + 1 wraps to 0 and the
  // whole name is kept.
  return full.substr(full.find(' ') + 1);
}

// Turns a raw name index from a parameter block into text by putting it, with number 0, on a blank
// probe object and asking World for that object's name.
std::string NameOf(std::int32_t index) {
  UObject probe{};
  probe.Name = {index, 0};
  return World::Get().Name(&probe);
}

// Keeps, in record order, the recorded calls of one function on one object.
std::vector<RecordedCall> CallsOf(const char* function, const UObject* object) {
  World& world = World::Get();
  const UFunction* wanted = world.FindFunction(function);
  std::vector<RecordedCall> out;
  for (RecordedCall& call : world.Calls()) {
    // Both are compared by pointer, so the same function called on another object is left out.
    if (call.function == wanted && call.object == object) out.push_back(std::move(call));
  }
  return out;
}

void CamoPatterns() {
  World& world = World::Get();
  UObject* presets = Defaults("Class VantorGame.R_Mech_CamoPresets");
  // Preset entries are 36 bytes each, with three engine strings at 0, 12 and 24. Entry i starts 36
  // * i bytes in, so entry 2 starts at byte 72.
  const auto& entries = At<TArray<std::uint8_t>>(presets, 0x40);
  for (std::int32_t i = 0; i < entries.Count; ++i) {
    const std::uint8_t* entry = entries.Data + 36 * i;
    Say("Camo presets, added entry " + std::to_string(i) + ": " + Text(At<FString>(entry, 0)) + ", lore " +
        Text(At<FString>(entry, 12)) + ", description " + Text(At<FString>(entry, 24)));
  }
  UObject* setup = Defaults("Class VantorGame.R_MechSetup");
  // Indexes 90, 91 and 92 go with item type 1, and 91 also with type 2. Each verdict is printed as
  // the engine gives it.
  for (const auto& [type, index] : std::vector<std::pair<int, std::uint32_t>>{{1, 91}, {1, 92}, {1, 90}, {2, 91}}) {
    const bool valid = standin_IsItemIndexValid(setup, static_cast<std::uint8_t>(type), index);
    Say("The engine's item-index check: item type " + std::to_string(type) + ", index " + std::to_string(index) + ": " +
        (valid ? "valid" : "not valid"));
  }

  // The mech menu makes the item of an added pattern.
  UObject* menu = world.AddObject("R_GFx_MechMenu_Base Transient.ContentCamoMenu_0");
  // The parameter block of InitializeCamoPatternGameItemForUI, field by field; the static_assert
  // holds it at 0x3C bytes.
  struct {
    std::int32_t index;
    FString argument, pyxtar_name, mech_classes;
    std::int32_t store_order;
    float bonus_xp;
    FString global;
  } block{91, gfx::MakeEngineString("camo_91"), gfx::MakeEngineString("Camo91"), gfx::MakeEngineString("A,B,C"), 4, 1.5f,
          gfx::MakeEngineString("0")};
  static_assert(sizeof(block) == 0x3C);
  CallProcessInternal(menu, world.FindFunction("Function VantorGame.R_GFx_MechMenu_Base.InitializeCamoPatternGameItemForUI"), &block);
  // The menu's item list is read after the call. A slot that doesn't unwrap to an object is
  // skipped.
  const auto& items = At<TArray<UObject*>>(menu, 0x15A0);
  for (std::int32_t i = 0; i < items.Count; ++i) {
    const gfx::AsRef item = gfx::Unwrap(items.Data[i]);
    if (item == nullptr) continue;
    std::string members;
    for (const char* member : {"displayName", "iconPath", "pyxtarName", "index", "invType", "supportedMechClasses",
                               "storeOrder", "bonusXpMultiplier", "globalType"}) {
      // Each member is printed as its name and text, with ", " in front of every member but the
      // first.
      members += std::string(members.empty() ? "" : ", ") + member + " " + item->Member(member).ToText();
    }
    Say("The camo menu's item " + std::to_string(i) + " (" + item->class_name + "): " + members);
  }

  // The engine asks for a mech's camo material with pattern 91.
  UObject* material = world.AddObject("MaterialInstanceConstant Transient.ContentCamoMaterial_0");
  // The parameter block of SetMaterialConstants: hue, saturation and value, zero bytes up to 0x40,
  // then pattern 91 and a scale factor of 2.0. The static_assert keeps it at 0x4C bytes.
  struct {
    UObject* material;
    std::uint8_t hue, saturation, value;
    std::uint8_t unknown07[0x40 - 0x07];
    std::uint8_t pattern, desaturation, scale_step, unknown43;
    std::uint32_t decal;
    float scale_factor;
  } params{material, 0, 0, 0, {}, 91, 0, 0, 0, 0, 2.0f};
  static_assert(sizeof(params) == 0x4C);
  CallProcessInternal(presets, world.FindFunction("Function VantorGame.R_Mech_CamoPresets.SetMaterialConstants"), &params);
  std::string set;
  // Every recorded call on the material object is scanned, not only those of this call, so lines
  // come in the record's order.
  for (const RecordedCall& call : world.Calls()) {
    if (call.object != material) continue;
    const std::string function = world.FullName(call.function);
    const std::string prefix = "Function Engine.MaterialInstanceConstant.Set";
    if (function.rfind(prefix, 0) != 0) continue;
    // The kind is the text between "Set" and "ParameterValue": SetScalarParameterValue gives
    // "Scalar" and SetVectorParameterValue gives "Vector". Any other kind is read as an object
    // value.
    const std::string kind = function.substr(prefix.size(), function.find("ParameterValue") - prefix.size());
    // Each block holds the parameter's name index at 0 and the value from 8: one float, four
    // floats 4 bytes apart, or an object pointer.
    const std::uint8_t* p = call.parameters.data();
    std::string value;
    if (kind == "Scalar") {
      value = Number(At<float>(p, 8));
    } else if (kind == "Vector") {
      value = "(" + Number(At<float>(p, 8)) + " " + Number(At<float>(p, 12)) + " " + Number(At<float>(p, 16)) + " " +
              Number(At<float>(p, 20)) + ")";
    } else {
      value = Path(At<UObject*>(p, 8));
    }
    Say("Camo pattern 91's material: " + NameOf(At<std::int32_t>(p, 0)) + " = " + value);
  }
}

void HoloTaunts() {
  World& world = World::Get();
  // Taunt entries are 28 bytes, with a string at 0 and an icon object at 12.
  const auto& list = At<TArray<std::uint8_t>>(Defaults("Class VantorGame.R_MechSetup"), 0x13C);
  // Printing starts at content::kStockTaunts, so only entries past the stock ones show. A list no
  // longer than that prints nothing.
  for (std::int32_t i = content::kStockTaunts; i < list.Count; ++i) {
    const std::uint8_t* entry = list.Data + 28 * i;
    Say("Taunt list entry " + std::to_string(i) + ": " + Text(At<FString>(entry, 0)) + ", icon " + Path(At<UObject*>(entry, 12)));
  }
  UObject* taunt = world.AddObject("R_Taunt TheWorld.PersistentLevel.R_Taunt_0");
  UObject* particles = world.AddObject("ParticleSystemComponent TheWorld.PersistentLevel.R_Taunt_0.Particles");
  // The particle component and the sound cue are written into the taunt's slots before SetType
  // runs. SetTemplate calls are then looked for on that same component.
  At<UObject*>(taunt, 0x1E0) = particles;
  At<UObject*>(taunt, 0x224) = world.AddObject("SoundCue TheWorld.PersistentLevel.R_Taunt_0.Cue");
  for (std::int32_t type : {17, 18}) {
    CallProcessInternal(taunt, world.FindFunction("Function VantorGame.R_Taunt.SetType"), &type);
    // The record also holds the calls made for earlier types, so the latest one is taken. With
    // none at all the taunt shows "nothing".
    const auto templated = CallsOf("Function Engine.ParticleSystemComponent.SetTemplate", particles);
    Say("A taunt of type " + std::to_string(type) + " shows " +
        (templated.empty() ? std::string("nothing") : Path(At<UObject*>(templated.back().parameters.data(), 0))));
  }
}

void PilotEmblems() {
  // Emblem entries are 40 bytes: strings at 0, 12 and 24 and an image object at 36. Only those
  // past content::kStockEmblems are printed.
  const auto& list = At<TArray<std::uint8_t>>(Defaults("Class VantorGame.R_PilotEmblems"), 0x3B8);
  for (std::int32_t i = content::kStockEmblems; i < list.Count; ++i) {
    const std::uint8_t* entry = list.Data + 40 * i;
    Say("Pilot emblem " + std::to_string(i) + ": " + Text(At<FString>(entry, 0)) + ", locked " +
        Text(At<FString>(entry, 12)) + ", unlocked " + Text(At<FString>(entry, 24)) + ", image " +
        Path(At<UObject*>(entry, 36)));
  }
}

void EliteSkin() {
  const auto& skins = At<TArray<std::uint8_t>>(Defaults("Class VantorGame.R_MechInfo_B"), 0xA4);
  Say("Mech class B has " + std::to_string(skins.Count) + " skins");
  // Skin 32 is the 33rd entry, so with 32 skins or fewer there is nothing more to print.
  if (skins.Count <= 32) return;
  // Skins are 132 bytes each, so skin 32 starts at byte 4224.
  const std::uint8_t* skin = skins.Data + 132 * 32;
  // One style list per part, at these offsets in R_MechSetup's defaults. Entry 32 of each is read,
  // at 40 bytes an entry, so at byte 1280.
  const std::size_t styles[3] = {0x88, 0x94, 0xAC};
  for (int part = 0; part < 3; ++part) {
    const std::uint8_t* style = At<TArray<std::uint8_t>>(Defaults("Class VantorGame.R_MechSetup"), styles[part]).Data + 40 * 32;
    // The skin holds mesh pointers at 0, 4 and 8 and material pointers at 16, 20 and 24. Part p
    // takes 4 * p into each.
    UObject* material = At<UObject*>(skin, 16 + 4 * part);
    std::string textures;
    for (const RecordedCall& call : CallsOf("Function Engine.MaterialInstanceConstant.SetTextureParameterValue", material)) {
      textures += (textures.empty() ? "" : ", ") + NameOf(At<std::int32_t>(call.parameters.data(), 0)) + " " +
                  Path(At<UObject*>(call.parameters.data(), 8));
    }
    // GCC 12's own string code, inlined here, warns of an overlapping copy
    // that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    Say("Skin 32, part " + std::to_string(part) + ": " + Text(At<FString>(style, 0)) + ", icon " +
        Path(At<UObject*>(style, 36)) + ", mesh " + Path(At<UObject*>(skin, 4 * part)) + ", material " +
        (material != nullptr ? World::Get().FullName(material) : std::string("none")) + " with " + (textures.empty() ? std::string("no textures") : textures));
#pragma GCC diagnostic pop
  }
}

void ScriptPackages() {
  TArray<FString> names{};
  // The engine fills the zeroed array. An empty list leaves nothing after the colon.
  standin_GetScriptPackageNames(&names, 0, 0);
  std::string listed;
  for (std::int32_t i = 0; i < names.Count; ++i) listed += (i == 0 ? "" : ", ") + gfx::FromEngineString(names.Data[i]);
  Say("The script packages the engine loads: " + listed);
}

void RunSession() {
  CamoPatterns();
  HoloTaunts();
  PilotEmblems();
  EliteSkin();
  ScriptPackages();
  VisitMechMenu();
  AskForUnknownCamo();
  SayPeakMemory();
}

}  // namespace

void ScheduleContentSession(const wchar_t* commandLine) {
  ScheduleSession(commandLine, L"-content", &RunSession);
}

}  // namespace standin::game
