// The engine-version start-up module against the stand-in engine's globals.
#include "modules/common/parity_gengine_version/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ptrmgr/ptrmgr.h"
#include "support/log_capture.h"
#include "standin/engine.h"

namespace {

using namespace tarnivelle;
using tarnivelle::modules::common::parity_gengine_version::Module;

// Copies only the two version rows out of the pointer manager's full table and reloads the manager
// with just them, so the module's Init can resolve those two addresses and no others; the size
// check stops here if either key is missing or appears twice.
void LoadVersionAddresses() {
  std::vector<ptrmgr::PointerEntry> rows;
  for (const auto& row : ptrmgr::table()) {
    if (std::strcmp(row.key, "unreal.gengineversion") == 0 || std::strcmp(row.key, "unreal.gengineminnetversion") == 0) {
      rows.push_back(row);
    }
  }
  ASSERT_EQ(rows.size(), 2u);
  // Clearing first means no rows from an earlier test are left beside the two loaded here.
  ptrmgr::instance().clear();
  ASSERT_TRUE(ptrmgr::instance().load(rows, 1));
}

TEST(ParityGEngineVersion, WritesTheVersionIntoBothGlobals) {
  LoadVersionAddresses();
  // Seeding the globals with two different values makes the checks below prove that Init wrote
  // each one, not that they already matched.
  standin::standin_GEngineVersion = 1;
  standin::standin_GEngineMinNetVersion = 2;
  Module module;
  EXPECT_STREQ(module.Name(), "common_parity_gengine_version");
  tarnivelle::testing::LogCapture capture;
  EXPECT_TRUE(module.Init());
  EXPECT_EQ(standin::standin_GEngineVersion, 12179);
  EXPECT_EQ(standin::standin_GEngineMinNetVersion, 12179);
  // Until a configured level allows debug, the module does not build its line.
  EXPECT_FALSE(capture.contains("[PARITY_OVERRIDES]: GEngineVersion && GEngineMinNetVersion == 12179"));
  module.Shutdown();  // the shared empty one: nothing is restored
  // The value is unchanged after Shutdown, so the seeded 1 was not put back.
  EXPECT_EQ(standin::standin_GEngineVersion, 12179);
}

TEST(ParityGEngineVersion, WithoutAddressesWritesNothing) {
  // With the manager emptied, neither address resolves, so Init must fail and log exactly one
  // line; rfind with position 0 returning 0 checks that the line starts with the guard text.
  ptrmgr::instance().clear();
  Module module;
  tarnivelle::testing::LogCapture capture;
  EXPECT_FALSE(module.Init());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text.rfind("GUARD_NOASSERT: (engineVersion == nullptr || minNetVersion == nullptr)", 0), 0u);
}

}  // namespace
