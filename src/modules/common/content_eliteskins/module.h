#pragma once
// Elite skins: extra skin slots of mech parts that reuse an existing skin's
// meshes with some textures replaced, from a table built into the library.
// Each slot gets a clone of its source skin record, a material instance of
// its own, a display name and an icon; the display texts and the material
// the game picks for the slot are redirected to fit.
#include <cstdint>
#include <span>
#include <vector>

#include "core/modulemgr/imodule.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::common::content_eliteskins {

struct TextureOverride {
  const char* parameter;  // a material parameter name
  const char* texture;    // path name of a Texture2D
};

struct EliteSkinDefinition {
  std::uint8_t typeIndex;  // mech class: 0 A, 1 B, 2 C
  std::uint32_t partIndex;
  std::uint32_t sourceIndex;  // the skin copied
  std::uint32_t skinIndex;    // the slot written
  std::span<const TextureOverride> overrides;
  const wchar_t* displayName;
  const char* iconPath;
};

extern const std::span<const EliteSkinDefinition> elite_skin_definitions;

// The game's item type of each mech class (row) and part (column).
inline constexpr std::uint32_t part_item_types[3][4] = {{2, 3, 5, 4}, {8, 9, 11, 10}, {14, 15, 17, 16}};

struct Registration {
  Classes::UObject* mechDefaults;
  std::uint32_t itemType;
  std::uint32_t sourceIndex;
  std::uint32_t skinIndex;
  Classes::UObject* material;  // may be null
};

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "common_content_eliteskins"; }

  // Every row of the table, unless a run has succeeded for all of them.
  void InjectEliteSkins();
  bool InjectEliteSkin(std::uint8_t typeIndex, std::uint32_t partIndex, std::uint32_t sourceIndex,
                       std::uint32_t skinIndex, const wchar_t* displayName, const char* iconPath,
                       std::span<const TextureOverride> overrides);

  static const std::vector<Registration>& registrations();

 private:
  bool injected = false;   // the last run succeeded for every row
  bool attempted = false;  // the menu has triggered a run
};

}  // namespace tarnivelle::modules::common::content_eliteskins
