// Objects that no content names, in the numbers a game with more packages
// loaded holds: "-content-objects=<n>" on the game's command line adds n of
// them when the content is loaded, so that what a lookup by name costs
// shows in the game process.
#include <string>

#include "standin/content.h"

namespace standin::content {

int FillerOption(const wchar_t* commandLine) {
  const long count = NumberOption(commandLine, L"-content-objects=", 0);
  return count > 0 && count <= 1'000'000 ? static_cast<int>(count) : 0;
}

void AddFillerObjects(World& world, int count) {
  // A hundred objects a package, textures and materials taking turns.
  for (int i = 0; i < count; ++i) {
    const std::string path = "FillerPack" + std::to_string(i / 100) + ".Filler" + std::to_string(i) + "A";
    world.AddObject((i % 2 == 0 ? "Texture2D " : "Material ") + path);
  }
}

}  // namespace standin::content
