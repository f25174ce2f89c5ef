// The restriction module against the stand-in's mech-selection menu: the
// game's script functions are called through the real interception, and
// what the player would see is read back from the menu.
#include "modules/client/mechselect_fix_restriction/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "core/modulemgr/modulemgr.h"
#include "support/log_capture.h"
#include "support/menus/menu_fixture.h"

namespace {

using namespace menutest;
using tarnivelle::ModuleManager;
using tarnivelle::hookmgr;
using Restriction = tarnivelle::modules::client::mechselect_fix_restriction::Module;
namespace gfx = standin::gfx;

constexpr const char* kUpdateData = "Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI";
constexpr const char* kWritePresets = "Function VantorGame.R_MechSetup.WriteMechPresetDataToUI";
constexpr const char* kWriteSinglePreset = "Function VantorGame.R_MechSetup.WriteSingleMechPresetDataToUI";
constexpr const char* kProgression = "Function VantorGame.R_Gfx_MechSelect.UpdatePostMatchProgression";
constexpr const char* kBayDelegate = "Function VantorGame.R_Gfx_MechSelect.MechBayChangedDelegate";
constexpr const char* kClearDelegates = "Function VantorGame.R_Gfx_MechSelect.ClearAllFunctionDelegates";
constexpr const char* kMechBayChanged = "Function VantorGame.R_Gfx_MechSelect.MechBayChanged";
constexpr const char* kMechSelected = "Function VantorGame.R_Gfx_MechSelect.MechSelected";
constexpr std::int32_t kEveryClass = (1 << 28) | (1 << 29) | (1 << 30);

std::set<int> Range(int from, int to) {
  std::set<int> out;
  for (int i = from; i <= to; ++i) out.insert(i);
  return out;
}

std::set<int> With(std::set<int> set, int more) {
  set.insert(more);
  return set;
}

class MechSelectRestriction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEngine(); }

  void SetUp() override {
    menu_ = BuildMechSelect();
    ModuleManager::instance().initialize();
    auto module = std::make_unique<Restriction>();
    module_ = module.get();
    ModuleManager::instance().LoadModule(std::move(module));
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_mechselect_fix_restriction"));
  }
  void TearDown() override { ModuleManager::instance().release(); }

  // The menu's own update after the mask changed, as the game runs it.
  void Apply(std::int32_t mask) {
    menu_.Mask() = mask;
    std::int32_t block = 0;
    CallEvent(menu_.menu, kUpdateData, &block);
  }

  std::set<int> LockedBays() const {
    std::set<int> locked;
    for (std::size_t i = 0; i < menu_.bays.size(); ++i) {
      if (menu_.bays[i]->Member("locked").ToBool()) locked.insert(static_cast<int>(i));
    }
    return locked;
  }

  static std::int32_t Index(const char* function) { return Function(function)->ObjectIndex; }

  MechSelect menu_;
  Restriction* module_ = nullptr;
};

struct MaskCase {
  const char* name;
  std::int32_t mask;
  std::set<int> locked;
  int selected;  // the scroll list's selection afterwards
  bool listDisabled;
};
void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }

class MaskTable : public MechSelectRestriction, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskTable, LocksBaysMarksRowsAndMovesTheSelection) {
  const MaskCase& c = GetParam();
  Apply(c.mask);
  EXPECT_EQ(LockedBays(), c.locked);
  for (const MechList* list : {&menu_.garage_list, &menu_.staging_list}) {
    SCOPED_TRACE(list->panel->class_name);
    EXPECT_EQ(list->scroll->Member("_selectedIndex").ToNumber(), c.selected);
    EXPECT_EQ(list->scroll->Member("disabled").ToBool(), c.listDisabled);
    for (std::size_t r = 0; r < list->rows.size(); ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      const AsRef& row = list->rows[r];
      const bool restricted = c.locked.contains(static_cast<int>(r));
      EXPECT_EQ(row->Member("disabled").ToBool(), restricted);
      EXPECT_EQ(row->Member("tabEnabled").ToBool(), !restricted);
      EXPECT_EQ(row->Get("mechField.text").ToText(),
                restricted ? std::string("LOCKED ON SERVER") : "Mech " + std::to_string(r));
      EXPECT_EQ(row->Get("mechLoader._alpha").ToNumber(), restricted ? 25.0 : 100.0);
      if (restricted) {
        EXPECT_FALSE(row->Member("selected").ToBool());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MaskTable,
    ::testing::Values(MaskCase{"none", 0, {}, 0, false}, MaskCase{"minus_one", -1, {}, 0, false},
                      MaskCase{"first_mech", 1, {0}, 1, false}, MaskCase{"last_mech", 1 << 27, {27}, 0, false},
                      MaskCase{"class_1", 1 << 29, Range(10, 19), 0, false},
                      MaskCase{"class_0_and_mech_12", (1 << 28) | (1 << 12), With(Range(0, 9), 12), 10, false},
                      MaskCase{"bit_31_only", INT_MIN, {}, 0, false},
                      MaskCase{"every_mech", kEveryClass, Range(0, 27), -1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MechSelectRestriction, LiftingTheMaskGivesBackTheMenuAsItWas) {
  for (const std::int32_t mask : {(1 << 29) | (1 << 5), 1 << 27}) {
    SCOPED_TRACE(mask);
    const std::string before = menu_.Snapshot();
    Apply(mask);
    ASSERT_NE(menu_.Snapshot(), before);
    Apply(0);
    EXPECT_EQ(menu_.Snapshot(), before);
    EXPECT_EQ(menu_.garage_list.listeners->elements.size(), 1u);
  }
}

TEST_F(MechSelectRestriction, LiftingAMaskThatLockedEverythingEnablesTheListAgain) {
  menu_.garage_list.scroll->SetMember("disabled", Value::Bool(false));
  Apply(kEveryClass);
  ASSERT_TRUE(menu_.garage_list.scroll->Member("disabled").ToBool());
  Apply(0);
  EXPECT_FALSE(menu_.garage_list.scroll->Member("disabled").ToBool());
  EXPECT_EQ(LockedBays(), std::set<int>{});
  for (const AsRef& row : menu_.garage_list.rows) {
    EXPECT_FALSE(row->Member("disabled").ToBool());
    EXPECT_TRUE(row->Member("tabEnabled").ToBool());
    EXPECT_EQ(row->Get("mechLoader._alpha").ToNumber(), 100.0);
  }
  EXPECT_EQ(menu_.garage_list.handlerEntry->Member("listenerFunction").ToText(), "handleMechChange");
}

// The game's own treatment of the mask must see no restriction while it
// writes presets and progression, also when such calls nest; afterwards the
// mask is the game's again and the menu shows it.
TEST_F(MechSelectRestriction, TheGameSeesNoMaskWhileWritingPresetsAndProgression) {
  std::vector<std::int32_t> seen;
  standin::World& world = standin::World::Get();
  world.RegisterNative(kProgression, [&](standin::UObject*, standin::UFunction*, void*, void*) {
    seen.push_back(menu_.Mask());
  });
  world.RegisterNative(kWritePresets, [&](standin::UObject*, standin::UFunction*, void*, void*) {
    seen.push_back(menu_.Mask());
    std::int32_t block = 0;
    CallEvent(menu_.menu, kProgression, &block);  // nested inside the write
    seen.push_back(menu_.Mask());
  });
  const std::int32_t mask = 1 << 4;
  for (const char* path : {"event", "script"}) {
    SCOPED_TRACE(path);
    seen.clear();
    menu_.Mask() = mask;
    if (std::string(path) == "event") {
      struct {
        std::int32_t unused;
        standin::UObject* menu;
      } block{0, menu_.menu};
      CallEvent(menu_.setup, kWritePresets, &block);
    } else {
      CallInternal(menu_.setup, kWritePresets, nullptr);
    }
    EXPECT_THAT(seen, ::testing::ElementsAre(-1, -1, -1));
    EXPECT_EQ(menu_.Mask(), mask);
    EXPECT_EQ(LockedBays(), std::set<int>{4});
    Apply(0);
  }
  world.RegisterNative(kWritePresets, nullptr);
  world.RegisterNative(kProgression, nullptr);
}

TEST_F(MechSelectRestriction, NestedSuspensionsReportTheGamesMaskAndRestoreIt) {
  menu_.Mask() = 1 << 2;
  module_->BeginLegacyFilter(Sdk(menu_.menu));
  module_->BeginLegacyFilter(Sdk(menu_.menu));
  EXPECT_EQ(menu_.Mask(), -1);
  EXPECT_EQ(module_->RestrictionMask(Sdk(menu_.menu)), 1 << 2);
  module_->EndLegacyFilter(Sdk(menu_.menu));
  EXPECT_EQ(menu_.Mask(), -1);  // the inner suspension saved -1
  module_->EndLegacyFilter(Sdk(menu_.menu));
  EXPECT_EQ(menu_.Mask(), 1 << 2);

  tarnivelle::testing::LogCapture capture;
  module_->EndLegacyFilter(Sdk(menu_.menu));
  EXPECT_EQ(capture.count_containing("GUARD_NOASSERT: (legacyFilters_.empty())"), 1u);
  EXPECT_EQ(menu_.Mask(), 1 << 2);
}

TEST_F(MechSelectRestriction, ASinglePresetWriteMarksTheGarageForTheNextUpdate) {
  Apply(1 << 6);
  ASSERT_EQ(LockedBays(), std::set<int>{6});
  menu_.bays[7]->SetMember("locked", Value::Bool(true));  // as a stale display would
  std::int32_t block = 0;
  CallEvent(menu_.menu, kUpdateData, &block);
  ASSERT_TRUE(menu_.bays[7]->Member("locked").ToBool());  // same mask: not re-marked
  struct {
    std::int32_t unused[2];
    standin::UObject* menu;
  } single{{0, 0}, menu_.menu};
  CallEvent(menu_.setup, kWriteSinglePreset, &single);
  CallEvent(menu_.menu, kUpdateData, &block);
  EXPECT_EQ(LockedBays(), std::set<int>{6});
}

struct SelectionCase {
  const char* name;
  const char* function;
  bool scriptPath;
  int bay;
  bool runs;
};
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class SelectionGuard : public MechSelectRestriction, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionGuard, RefusesARestrictedBayOnceAndLetsAnAllowedOneThrough) {
  const SelectionCase& c = GetParam();
  Apply(1 << 3);
  const auto call = [&](int bay) {
    standin::UObject* item = gfx::Wrap(menu_.items[bay]);
    if (c.scriptPath) {
      menu_.preset->SetMember("activeBay", Value::Object(menu_.items[bay]));
      CallInternal(menu_.menu, c.function, &item);
    } else {
      CallEvent(menu_.menu, c.function, &item);
    }
  };
  standin::World::Get().ClearCalls();
  call(c.bay);
  EXPECT_EQ(CallsOf(c.function).size(), c.runs ? 1u : 0u);
  call(4);  // an allowed bay right after
  EXPECT_EQ(CallsOf(c.function).size(), c.runs ? 2u : 1u);
  EXPECT_EQ(hookmgr::instance().EventBlockCount(Index(c.function)), 0);
  EXPECT_EQ(hookmgr::instance().InternalBlockCount(Index(c.function)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, SelectionGuard,
    ::testing::Values(SelectionCase{"bay_changed_restricted", kMechBayChanged, false, 3, false},
                      SelectionCase{"bay_changed_allowed", kMechBayChanged, false, 5, true},
                      SelectionCase{"bay_changed_script_path_unguarded", kMechBayChanged, true, 3, true},
                      SelectionCase{"selected_restricted", kMechSelected, false, 3, false},
                      SelectionCase{"selected_allowed", kMechSelected, false, 5, true},
                      SelectionCase{"selected_script_restricted", kMechSelected, true, 3, false},
                      SelectionCase{"selected_script_allowed", kMechSelected, true, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MechSelectRestriction, ASelectionWithoutParametersIsRefusedWhileAMaskIsInForce) {
  Apply(1 << 3);
  standin::World::Get().ClearCalls();
  CallEvent(menu_.menu, kMechSelected, nullptr);
  EXPECT_TRUE(CallsOf(kMechSelected).empty());
  Apply(0);
  CallEvent(menu_.menu, kMechSelected, nullptr);
  EXPECT_EQ(CallsOf(kMechSelected).size(), 1u);
}

struct FilterCase {
  const char* name;
  std::int32_t mask;
  int index;
  int lastIndex;
  std::vector<int> handled;  // what the menu's own handler receives
};
void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class SelectionFilter : public MechSelectRestriction, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(SelectionFilter, MovesTheChangeToAnAllowedMechBeforeTheMenuSeesIt) {
  const FilterCase& c = GetParam();
  Apply(c.mask);
  const MechList& list = menu_.garage_list;
  ASSERT_EQ(list.listeners->elements.size(), 2u);
  ASSERT_EQ(list.listeners->elements[0].object->Member("listenerFunction").ToText(),
            "__tarnivelleFilterMechSelection");
  standin::World::Get().ClearCalls();
  list.Change(c.index, c.lastIndex);
  EXPECT_EQ(*list.handled, c.handled);
  const int chosen = c.handled.empty() ? -1 : c.handled.back();
  EXPECT_EQ(list.scroll->Member("_selectedIndex").ToNumber(), chosen);
  EXPECT_EQ(list.handlerEntry->Member("listenerFunction").ToText(),
            c.handled.empty() ? "__tarnivelleFilterMechSelection" : "handleMechChange");
  EXPECT_TRUE(CallsOf(kBayDelegate).empty());  // the game's own delegate stays blocked
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SelectionFilter,
    ::testing::Values(FilterCase{"allowed_unchanged", 1 << 3, 5, 4, {5}},
                      FilterCase{"moving_down_skips_below", 1 << 3, 3, 2, {4}},
                      FilterCase{"moving_up_skips_above", 1 << 3, 3, 4, {2}},
                      FilterCase{"end_of_list_falls_back_to_last", (1 << 26) | (1 << 27), 26, 25, {25}},
                      FilterCase{"falls_back_to_first_allowed", 0b111, 1, 2, {3}},
                      FilterCase{"nothing_allowed", kEveryClass, 0, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MechSelectRestriction, ClearingTheMenusDelegatesRemovesTheFilter) {
  Apply(1 << 3);
  ASSERT_EQ(menu_.staging_list.listeners->elements.size(), 2u);
  CallInternal(menu_.menu, kClearDelegates, nullptr);
  for (const MechList* list : {&menu_.garage_list, &menu_.staging_list}) {
    ASSERT_EQ(list->listeners->elements.size(), 1u);
    EXPECT_EQ(list->listeners->elements[0].object, list->handlerEntry);
    EXPECT_EQ(list->panel->Member("__tarnivelleFilterMechSelection").kind, Value::Kind::Undefined);
  }
}

TEST(MechSelectRestrictionRule, BitsOfMechsAndClasses) {
  struct Case {
    std::int32_t classIndex, mechIndex, mask;
    bool restricted;
  };
  const Case cases[] = {
      {0, 0, 0, false},         {0, 0, -1, false},         {0, 0, 1, true},         {0, 1, 1, false},
      {1, 5, 1 << 29, true},    {3, 5, 1 << 29, false},    {3, 5, 1 << 5, true},    {1, 28, 1 << 29, true},
      {0, 28, 1 << 29, false},  {2, 27, INT_MIN, false},   {2, 27, 1 << 30, true},  {-1, -1, 0x7FFFFFFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Restriction::IsPresetRestricted(c.classIndex, c.mechIndex, c.mask), c.restricted)
        << c.classIndex << " " << c.mechIndex << " " << c.mask;
  }
}

TEST_F(MechSelectRestriction, ShutdownLeavesNothingBehind) {
  Apply(1 << 3);
  ModuleManager::instance().release();
  standin::World::Get().ClearCalls();
  standin::UObject* restricted = gfx::Wrap(menu_.items[3]);
  CallEvent(menu_.menu, kMechSelected, &restricted);
  CallEvent(menu_.menu, kBayDelegate, &restricted);
  EXPECT_EQ(CallsOf(kMechSelected).size(), 1u);
  EXPECT_EQ(CallsOf(kBayDelegate).size(), 1u);
  EXPECT_EQ(hookmgr::instance().EventBlockCount(Index(kBayDelegate)), 0);
  EXPECT_EQ(hookmgr::instance().InternalBlockCount(Index(kBayDelegate)), 0);
  menu_.bays[3]->SetMember("locked", Value::Bool(false));
  Apply(1 << 3);
  EXPECT_FALSE(menu_.bays[3]->Member("locked").ToBool());
}

}  // namespace
