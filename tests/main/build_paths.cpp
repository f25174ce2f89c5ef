// Where this build keeps what the game runs use (tests/main/CMakeLists.txt
// names them). Compiled apart from the rest: these paths are all that
// differs between two clones of the repository, so every other object of
// the tests is the same in both and the compiler cache serves it to either.
#include "main/game_run.h"

namespace tarnivelle::testing {

const char* LaidOutGameFolder() { return TARNIVELLE_GAME_FOLDER; }

const char* HookProbeLibrary() { return TARNIVELLE_HOOK_PROBE_DLL; }

}  // namespace tarnivelle::testing
