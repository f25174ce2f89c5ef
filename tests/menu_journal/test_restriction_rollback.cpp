// The restriction module's menu update stopped half-way by a failed
// allocation: the menu is as it was before the update, whichever allocation
// failed. The failure is made in the library's own code, while the module's
// callback runs and no engine code is below it on the stack (no exception
// may cross the engine's frames, and the engine's code does not throw).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hookmgr.h"
#include "core/modulemgr/modulemgr.h"
#include "core/utils/write_journal.h"
#include "menu_journal/menu_tree.h"
#include "modules/client/mechselect_fix_restriction/module.h"
#include "support/log_capture.h"
#include "support/menus/menu_fixture.h"

namespace {

struct AllocationFault {
  std::atomic<bool> armed{false};
  long at = 0;    // which allocation fails
  long seen = 0;  // allocations counted since arming
  bool failed = false;
  int engineDepth = 0;  // engine menu calls open on the test's thread
};
AllocationFault g_fault;

}  // namespace

void* operator new(std::size_t size) {
  // Only the test's thread has a journal scope open, so the other threads
  // never reach the counters.
  if (g_fault.armed.load(std::memory_order_relaxed) && tarnivelle::write_journal::Recording() &&
      g_fault.engineDepth == 0 && ++g_fault.seen == g_fault.at) {
    g_fault.armed = false;
    g_fault.failed = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }

namespace {

using namespace menutest;
using menujournal::Tree;
using tarnivelle::ModuleManager;
using tarnivelle::PostEventHook;
using tarnivelle::PreEventHook;
using Restriction = tarnivelle::modules::client::mechselect_fix_restriction::Module;

constexpr const char* kUpdateData = "Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI";
constexpr std::int32_t kMask = (1 << 28) | (1 << 12) | (1 << 27);

class RestrictionRollback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartEngine();
    // The engine's menu calls, counted in and out, so that allocations made
    // inside them never fail.
    static bool counted = false;
    if (std::exchange(counted, true)) return;
    const auto* objects = Classes::UObject::GObjects;
    for (std::int32_t i = 0; i < objects->Count; ++i) {
      const Classes::UObject* object = objects->Data[i];
      if (object == nullptr) continue;
      const std::string name = object->GetFullName();
      if (name.rfind("Function GFxUI.", 0) != 0) continue;
      tarnivelle::hookmgr::instance().HookEvent<PreEventHook>(name, [](PreEventHook&) { ++g_fault.engineDepth; });
      tarnivelle::hookmgr::instance().HookEvent<PostEventHook>(name, [](PostEventHook&) { --g_fault.engineDepth; });
    }
  }

  void SetUp() override {
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(std::make_unique<Restriction>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_mechselect_fix_restriction"));
  }
  void TearDown() override { ModuleManager::instance().release(); }

  // The game's update of a menu with the mask set; the allocation `at`
  // (counted as above) fails, none when 0. The count of allocations made.
  static long Update(const MechSelect& menu, long at) {
    menu.Mask() = kMask;
    g_fault.at = at;
    g_fault.seen = 0;
    g_fault.failed = false;
    g_fault.engineDepth = 0;
    g_fault.armed = true;
    std::int32_t block = 0;
    CallEvent(menu.menu, kUpdateData, &block);
    g_fault.armed = false;
    return g_fault.seen;
  }
};

TEST_F(RestrictionRollback, AnUpdateStoppedAtAnyAllocationLeavesTheMenuAsItWas) {
  // The first update interns the menu's member names for good; the count
  // is taken from the second.
  Update(BuildMechSelect(), 0);
  const MechSelect whole = BuildMechSelect();
  const std::string untouched = Tree(whole.root);
  const long allocations = Update(whole, 0);
  ASSERT_GT(allocations, 20);
  ASSERT_NE(Tree(whole.root), untouched);  // the update changes the menu
  ASSERT_TRUE(whole.bays[12]->Member("locked").ToBool());

  int stopped = 0;
  const long step = allocations / 24 + 1;
  for (long at = 1; at <= allocations; at += step) {
    SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(allocations));
    const MechSelect menu = BuildMechSelect();
    const std::string before = Tree(menu.root);
    tarnivelle::testing::LogCapture log;
    Update(menu, at);
    ASSERT_TRUE(g_fault.failed);
    EXPECT_EQ(log.count_containing(std::string(kUpdateData) + "' threw: std::bad_alloc"), 1u);
    EXPECT_EQ(Tree(menu.root), before);
    if (HasFailure()) break;  // one menu printed is enough
    ++stopped;
  }
  EXPECT_GE(stopped, 20);

  // A menu whose update was undone is updated in full the next time.
  const MechSelect again = BuildMechSelect();
  Update(again, allocations / 2);
  Update(again, 0);
  EXPECT_EQ(Tree(again.root), Tree(whole.root));
  EXPECT_TRUE(again.bays[12]->Member("locked").ToBool());
  EXPECT_TRUE(again.bays[27]->Member("locked").ToBool());
  EXPECT_FALSE(again.bays[11]->Member("locked").ToBool());
}

}  // namespace
