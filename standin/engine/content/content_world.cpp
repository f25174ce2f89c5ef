// The game's content objects: classes, functions, stock lists, and the
// textures, particle systems and materials that content refers to by path.
#include <cstring>
#include <string>

#include "standin/content.h"

namespace standin::content {
namespace {

// Reads or writes a T at a byte offset from the object's start. The offset must fall inside the
// block the object was allocated with.
template <class T>
T& At(void* base, std::size_t offset) {
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(base) + offset);
}

// An engine buffer of `count` zeroed elements of `size` bytes.
void* EngineBlock(std::size_t count, std::size_t size) {
  // The block comes from the engine's allocator with 8-byte alignment, so standin_appRealloc can
  // later grow it as it does the script package list. It is zeroed here by hand.
  void* block = standin_appMalloc(static_cast<std::uint32_t>(count * size), 8);
  std::memset(block, 0, count * size);
  return block;
}

// Each byte is widened to a wchar_t unchanged, so only ASCII text keeps its meaning. Count and Max
// include the terminator: "lore" gives 5 units, and data[4] is already zero from the zeroed block.
FString EngineText(const std::string& text) {
  auto* data = static_cast<wchar_t*>(EngineBlock(text.size() + 1, sizeof(wchar_t)));
  for (std::size_t i = 0; i < text.size(); ++i) data[i] = static_cast<unsigned char>(text[i]);
  const auto count = static_cast<std::int32_t>(text.size() + 1);
  return {data, count, count};
}

// Overwrites the array header at offset with a new zeroed block of count elements without freeing
// the old one. T only sets the pointer type; callers pass std::uint8_t and step through elements
// by size themselves.
template <class T>
void Fill(void* object, std::size_t offset, std::size_t count, std::size_t size) {
  At<TArray<T>>(object, offset) = {static_cast<T*>(EngineBlock(count, size)), static_cast<std::int32_t>(count),
                                   static_cast<std::int32_t>(count)};
}

// AddContent registers these rows through AddPackage together with kFunctions; each row gives a
// class and its parent.
constexpr World::ClassRow kClasses[] = {
    {"Class Engine.Texture2D", "Class Core.Object", 0x100},
    {"Class Engine.Material", "Class Core.Object", 0x100},
    {"Class Engine.MaterialInstance", "Class Core.Object", 0x100},
    {"Class Engine.ParticleSystem", "Class Core.Object", 0x100},
    {"Class Engine.ParticleEmitter", "Class Core.Object", 0x100},
    {"Class Engine.ParticleLODLevel", "Class Core.Object", 0x100},
    {"Class Engine.ParticleModuleRequired", "Class Core.Object", 0x100},
    {"Class Engine.SoundCue", "Class Core.Object", 0x100},
    {"Class Engine.SkeletalMesh", "Class Core.Object", 0x100},
    {"Class OnlineSubsystemPyxtar.OnlineSubsystemPyxtar", "Class Core.Object", 0x200},
    {"Class OnlineSubsystemPyxtar.OnlineGameItemTypeCollection", "Class Core.Object", 0x100},
    {"Class VantorGame.R_Taunt", "Class Engine.Actor", 0},
    {"Class VantorGame.R_MechInfo_Base", "Class Core.Object", 0x100},
    {"Class VantorGame.R_MechInfo_A", "Class VantorGame.R_MechInfo_Base", 0},
    {"Class VantorGame.R_MechInfo_B", "Class VantorGame.R_MechInfo_Base", 0},
    {"Class VantorGame.R_MechInfo_C", "Class VantorGame.R_MechInfo_Base", 0},
};

// The number in each row goes to AddPackage with the function name. Init is listed here so that
// FireOnlineSubsystemInit's FindFunction lookup succeeds.
constexpr World::FunctionRow kFunctions[] = {
    {"Function OnlineSubsystemPyxtar.OnlineSubsystemPyxtar.Init", 4},
    {"Function OnlineSubsystemPyxtar.OnlineGameItemTypeCollection.GetItem", 16},
    {"Function VantorGame.R_GFx_MechMenu_Base.InitializeGameItemTypeCollectionForUI", 0},
    {"Function VantorGame.R_GFx_MechMenu_Base.InitializeCamoPatternGameItemForUI", 0x3C},
    {"Function VantorGame.R_GFx_MechMenu_Base.InitializeTauntGameItemForUI", 16},
    {"Function VantorGame.R_GFx_MechMenu_Base.AddGameItemTypeForUI", 8},
    {"Function VantorGame.R_MechSetup.GetMechPartDisplayInfo", 56},
    {"Function VantorGame.R_Mech_CamoPresets.ClampVisualInfoValues", 0},
    {"Function VantorGame.R_Mech_CamoPresets.SetMaterialConstants", 0x4C},
    {"Function VantorGame.R_Mech_CamoPresets.HSVToRGB", 28},
    {"Function VantorGame.R_Taunt.SetType", 4},
    {"Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride", 16},
    {"Function Engine.MaterialInstance.SetParent", 4},
    {"Function Engine.MaterialInstanceConstant.SetParent", 4},
    {"Function Engine.MaterialInstanceConstant.ClearParameterValues", 1},
    {"Function Engine.PrimitiveComponent.SetHidden", 4},
    {"Function Engine.ParticleSystemComponent.SetFloatParameter", 12},
    {"Function Engine.Actor.PlaySound", 32},
};

// Offsets of the game's objects (see the content modules).
constexpr std::size_t kCamoPresets = 0x4C;
// Start of seven consecutive floats in the camo presets defaults.
constexpr std::size_t kCamoMultipliers = 0x1CBC;
constexpr std::size_t kEmblemList = 0x3B8;
constexpr std::size_t kTauntList = 0x13C;
// Each skin record holds four mesh pointers from offset 0 and four material pointers from offset
// 16, within kSkinSize bytes.
constexpr std::size_t kSkins = 0xA4;
constexpr std::size_t kSkinSize = 132;
// A style entry holds three FStrings at 0, 12 and 24 and an icon pointer at 36.
constexpr std::size_t kStyleSize = 40;
// There is one row per mech class A, B and C and one column per part. Each value is the offset of
// a style array in R_MechSetup's defaults.
constexpr std::size_t kStyles[3][4] = {{0x58, 0x64, 0x7C, 0x70}, {0x88, 0x94, 0xAC, 0xA0}, {0xB8, 0xC4, 0xDC, 0xD0}};

// Textures, particle systems and the rest that shipped content names.
constexpr const char* kTextures[] = {
    "Texture2D UI_Emblems.Images.icons_emblems_defaultPilot",
    "Texture2D VantorCamo.Patterns.Stock",
    "Texture2D TarnivelleContent.Camo.Hexfield",
    "Texture2D TarnivelleContent.Camo.Hexfield_Icon",
    "Texture2D TarnivelleContent.Camo.Driftlines",
    "Texture2D TarnivelleContent.Camo.Driftlines_Icon",
    "Texture2D TarnivelleContent.Emblems.Lantern",
    "Texture2D TarnivelleContent.Emblems.Compass",
    "Texture2D TarnivelleContent.Taunts.Beacon_Icon",
    "Texture2D TarnivelleContent.Taunts.Ripple_Icon",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_upper",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_mid",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_lower",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_DM",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_NM",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_SCD",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_UpperLeg_DM",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_UpperLeg_NM",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_LowerLeg_DM",
    "Texture2D Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_LowerLeg_NM",
};
// Each of these is built by AddParticleSystem with its full emitter chain, not added as a bare
// object.
constexpr const char* kParticleSystems[] = {
    "ParticleSystem TarnivelleContent.Taunts.Beacon",
    "ParticleSystem TarnivelleContent.Taunts.Ripple",
};

// Names the engine's packages hold: material parameters, out parameters and
// particle parameters the content modules name.
constexpr const char* kNames[] = {
    "BaseMechMultiplyColor", "Camo_MultiplyColor", "Camo_MultiplyColorDark", "Camo_Desaturation",
    "Camo_Pattern_Scale",    "Camo_Pattern",       "Camo_Pattern_Rotate",    "Camo_Mask_value",
    "Rimlight_Intensity",    "Spec_Intensity",     "SpecPower",              "Decal_Color",
    "Decal_Value",           "DisplayName",        "loreText",               "Description",
    "IconPath",              "Lifetime",           "Diffuse",                "Normal",
    "Spec_Camo_Decal",
};

}  // namespace

// A particle system whose first emitter's first level of detail has a
// required module with a material, as the engine builds them.
UObject* AddParticleSystem(World& world, const std::string& fullName) {
  UObject* system = world.AddObject(fullName);
  // Drops the class word, so "ParticleSystem TarnivelleContent.Taunts.Beacon" gives the path
  // prefix "TarnivelleContent.Taunts.Beacon" for the child objects.
  const std::string path = fullName.substr(fullName.find(' ') + 1);
  UObject* emitter = world.AddObject("ParticleEmitter " + path + ".Emitter");
  UObject* lod = world.AddObject("ParticleLODLevel " + path + ".Emitter.LOD");
  UObject* required = world.AddObject("ParticleModuleRequired " + path + ".Emitter.LOD.Required");
  UObject* material = world.AddObject("MaterialInstanceConstant " + path + ".Material");
  // The system's and the emitter's arrays at 0x50 each get a one-pointer block. The chain runs
  // system, emitter, LOD level, required module, material.
  At<UObject**>(system, 0x50) = static_cast<UObject**>(EngineBlock(1, sizeof(UObject*)));
  At<UObject**>(system, 0x50)[0] = emitter;
  At<UObject**>(emitter, 0x50) = static_cast<UObject**>(EngineBlock(1, sizeof(UObject*)));
  At<UObject**>(emitter, 0x50)[0] = lod;
  At<UObject*>(lod, 0x44) = required;
  At<UObject*>(required, 0x48) = material;
  return system;
}

// Registers the package first and interns the parameter names. It then adds the objects that
// content points at, before filling the class defaults that store those pointers.
void AddContent(World& world) {
  world.AddPackage(kClasses, kFunctions);
  // Called only so that each name exists in the name table; the returned index is dropped.
  for (const char* name : kNames) world.NameIndex(name);
  for (const char* texture : kTextures) world.AddObject(texture);
  for (const char* system : kParticleSystems) AddParticleSystem(world, system);
  world.AddObject("Material VFXItem_Holotaunt.Materials.HoloTaunt_Master");
  // FillerOption gives 0 unless the command line asks for 1 to 1,000,000 objects, so no filler is
  // added by default.
  AddFillerObjects(world, FillerOption(standin_GCmdLine));
  // FireOnlineSubsystemInit finds this instance by this exact name.
  world.AddObject("OnlineSubsystemPyxtar Transient.OnlineSubsystemPyxtar_0");

  // The 91 stock camo patterns and the scale multipliers.
  UObject* stockTexture = world.Find("Texture2D VantorCamo.Patterns.Stock");
  // FindClass's result is dereferenced without a check, so R_Mech_CamoPresets, and below it
  // R_PilotEmblems, R_MechSetup and the mech info classes, must be registered when AddContent
  // runs.
  UObject* presets = world.FindClass("Class VantorGame.R_Mech_CamoPresets")->ClassDefaultObject;
  // Each preset takes 80 bytes: the pattern texture pointer, then 19 floats at offsets 4 to 76,
  // each set to the index plus offset/100. For example, preset 2's float at offset 8 is 2.08.
  for (std::size_t i = 0; i < kStockCamoPatterns; ++i) {
    auto* preset = reinterpret_cast<std::uint8_t*>(presets) + kCamoPresets + i * 80;
    At<UObject*>(preset, 0) = stockTexture;
    for (std::size_t f = 4; f < 80; f += 4) At<float>(preset, f) = static_cast<float>(i) + static_cast<float>(f) / 100.0f;
  }
  // The seven multipliers run from 0.5 in steps of 0.25: 0.5, 0.75, and so on up to 2.0 at step 6.
  for (int step = 0; step < 7; ++step) At<float>(presets, kCamoMultipliers + 4 * step) = 0.5f + 0.25f * static_cast<float>(step);

  // The game's own emblems and taunts.
  UObject* defaultPilot = world.Find("Texture2D UI_Emblems.Images.icons_emblems_defaultPilot");
  UObject* emblems = world.FindClass("Class VantorGame.R_PilotEmblems")->ClassDefaultObject;
  // Emblem entries are 40 bytes, with the name at 0 and the icon at 36. Every entry uses the
  // default pilot texture.
  Fill<std::uint8_t>(emblems, kEmblemList, kStockEmblems, 40);
  for (int i = 0; i < kStockEmblems; ++i) {
    auto* entry = At<std::uint8_t*>(emblems, kEmblemList) + 40 * i;
    At<FString>(entry, 0) = EngineText("Stock emblem " + std::to_string(i));
    At<UObject*>(entry, 36) = defaultPilot;
  }
  UObject* setup = world.FindClass("Class VantorGame.R_MechSetup")->ClassDefaultObject;
  // Taunt entries are 28 bytes, with the name at 0 and the texture pointer at 12.
  Fill<std::uint8_t>(setup, kTauntList, kStockTaunts, 28);
  for (int i = 0; i < kStockTaunts; ++i) {
    auto* entry = At<std::uint8_t*>(setup, kTauntList) + 28 * i;
    At<FString>(entry, 0) = EngineText("Stock taunt " + std::to_string(i));
    At<UObject*>(entry, 12) = defaultPilot;
  }

  // Each mech class's skins: a mesh and a material per part; the setup's
  // styles of each class and part.
  const char* const mechClasses[] = {"A", "B", "C"};
  for (int type = 0; type < 3; ++type) {
    const std::string letter = mechClasses[type];
    UObject* defaults = world.FindClass("Class VantorGame.R_MechInfo_" + letter)->ClassDefaultObject;
    // Each class gets kStockSkins records. Every part has its own mesh and material, named by
    // class, skin and part: class B, skin 1, part 3 gives "MechB.Skin1.Part3" and
    // "MechB.Skin1.Part3_Material".
    Fill<std::uint8_t>(defaults, kSkins, kStockSkins, kSkinSize);
    for (int skin = 0; skin < kStockSkins; ++skin) {
      auto* record = At<std::uint8_t*>(defaults, kSkins) + kSkinSize * skin;
      for (int part = 0; part < 4; ++part) {
        const std::string name = "Mech" + letter + ".Skin" + std::to_string(skin) + ".Part" + std::to_string(part);
        At<UObject*>(record, 4 * part) = world.AddObject("SkeletalMesh " + name);
        At<UObject*>(record, 16 + 4 * part) = world.AddObject("MaterialInstanceConstant " + name + "_Material");
      }
    }
    // The setup's arrays for each part also get kStockSkins entries, so a style index lines up
    // with a skin index for the same class and part.
    for (int part = 0; part < 4; ++part) {
      Fill<std::uint8_t>(setup, kStyles[type][part], kStockSkins, kStyleSize);
      for (int skin = 0; skin < kStockSkins; ++skin) {
        auto* style = At<std::uint8_t*>(setup, kStyles[type][part]) + kStyleSize * skin;
        At<FString>(style, 0) = EngineText("Mech " + letter + " skin " + std::to_string(skin));
        At<FString>(style, 12) = EngineText("lore");
        At<FString>(style, 24) = EngineText("details");
        At<UObject*>(style, 36) = defaultPilot;
      }
    }
  }
}

// GetModuleHandleA only checks whether the library is already loaded; it does not load it.
void InitOnlineSubsystem() {
  // The subsystem starts only in a game that has its service library.
  if (GetModuleHandleA("Pyxtar.Sdk.Cpp.Win32.Client.dll") != nullptr) FireOnlineSubsystemInit();
}

// Calls Init through ProcessEvent, so pre-event hooks on it run, such as the one in the
// capture-the-flag defaults module. If either the instance or the function was never added, it
// returns without calling.
void FireOnlineSubsystemInit() {
  World& world = World::Get();
  UObject* subsystem = world.Find("OnlineSubsystemPyxtar Transient.OnlineSubsystemPyxtar_0");
  UFunction* init = world.FindFunction("Function OnlineSubsystemPyxtar.OnlineSubsystemPyxtar.Init");
  if (subsystem == nullptr || init == nullptr) return;
  // A zeroed 4-byte parameter block, matching the size registered for Init in kFunctions.
  std::uint32_t result = 0;
  CallProcessEvent(subsystem, init, &result);
}

}  // namespace standin::content
