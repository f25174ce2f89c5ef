// A game whose TermInterp the address scan did not find: the module has
// nothing to intercept and does not load; the engine's function runs as it is.
#include <gtest/gtest.h>

#include "core/modulemgr/modulemgr.h"
#include "modules/coop_fix_hotjoin/scene.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

using namespace hotjointest;

TEST(HotJoinAddress, WithoutTheEnginesTermInterpTheModuleIsNotLoaded) {
  tarnivelle::testing::LogCapture log;
  // Only the rows start-up itself needs.
  ASSERT_TRUE(tarnivelle::testing::StartHost(
      {.rows = {tarnivelle::ptr::unreal_appmalloc}, .modules = {"client_coop_fix_hotjoin"}}));
  EXPECT_FALSE(tarnivelle::ModuleManager::instance().IsLoaded("client_coop_fix_hotjoin"));
  std::size_t guards = 0;
  for (const auto& line : log.lines()) {
    guards += line.text.rfind("GUARD_NOASSERT: (Real_USeqAct_Interp_TermInterp == nullptr) at ", 0) == 0 &&
                      line.text.find("coop_fix_hotjoin") != std::string::npos
                  ? 1
                  : 0;
  }
  EXPECT_EQ(guards, 1u);

  SetClient(3);
  const Scene scene = BuildScene();
  standin_TermInterp(scene.matinee);
  EXPECT_EQ(TermInterpCalls(), 1);
  EXPECT_FALSE(Hidden(scene.door));
  tarnivelle::testing::StopHost();
}

}  // namespace
