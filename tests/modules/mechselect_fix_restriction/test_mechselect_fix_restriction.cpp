// The restriction module against the stand-in's mech-selection menu: the
// game's script functions are called through the real interception, and
// what the player would see is read back from the menu.
#include "modules/client/mechselect_fix_restriction/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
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
    // The filter is in place exactly while a mask is in force.
    EXPECT_EQ(list->listeners->elements.size(), c.mask == 0 || c.mask == -1 ? 1u : 2u);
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
  // Some state of the menu's own that the marks must give back as it was.
  menu_.garage_list.rows[5]->SetMember("disabled", Value::Bool(true));
  menu_.garage_list.rows[27]->SetMember("tabEnabled", Value::Bool(false));
  menu_.staging_list.rows[5]->Set("mechLoader._alpha", Value::Number(60));
  for (const std::int32_t mask : {(1 << 29) | (1 << 5), 1 << 27}) {
    SCOPED_TRACE(mask);
    const std::string before = menu_.Snapshot();
    Apply(mask);
    ASSERT_NE(menu_.Snapshot(), before);
    Apply(mask);  // a later update under the same mask
    Apply(0);
    EXPECT_EQ(menu_.Snapshot(), before);
    EXPECT_EQ(menu_.garage_list.listeners->elements.size(), 1u);
  }
}

TEST_F(MechSelectRestriction, LiftingAMaskThatLockedEverythingEnablesTheListAgain) {
  menu_.staging_list.scroll->SetMember("disabled", Value::Bool(true));  // the menu's own: stays
  Apply(kEveryClass);
  ASSERT_TRUE(menu_.garage_list.scroll->Member("disabled").ToBool());
  Apply(kEveryClass);
  Apply(0);
  EXPECT_FALSE(menu_.garage_list.scroll->Member("disabled").ToBool());
  EXPECT_TRUE(menu_.staging_list.scroll->Member("disabled").ToBool());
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
  module_->EndLegacyFilter();
  EXPECT_EQ(menu_.Mask(), -1);  // the inner suspension saved -1
  module_->EndLegacyFilter();
  EXPECT_EQ(menu_.Mask(), 1 << 2);

  tarnivelle::testing::LogCapture capture;
  module_->EndLegacyFilter();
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
  // Marked once: the next update leaves the bays alone again.
  menu_.bays[7]->SetMember("locked", Value::Bool(true));
  CallEvent(menu_.menu, kUpdateData, &block);
  ASSERT_TRUE(menu_.bays[7]->Member("locked").ToBool());
  // The same write from script: the menu the UI manager shows is marked.
  CallInternal(menu_.setup, kWriteSinglePreset, nullptr);
  CallEvent(menu_.menu, kUpdateData, &block);
  EXPECT_EQ(LockedBays(), std::set<int>{6});
  // Writing every preset re-marks the garage whatever it holds.
  menu_.bays[7]->SetMember("locked", Value::Bool(true));
  struct {
    std::int32_t unused;
    standin::UObject* menu;
  } all{0, menu_.menu};
  CallEvent(menu_.setup, kWritePresets, &all);
  EXPECT_EQ(LockedBays(), std::set<int>{6});
  // A write without a parameter block names no menu: its suspension is
  // paired all the same.
  tarnivelle::testing::LogCapture capture;
  CallEvent(menu_.setup, kWritePresets, nullptr);
  EXPECT_EQ(capture.count_containing("GUARD_NOASSERT"), 0u);
  EXPECT_EQ(menu_.Mask(), 1 << 6);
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

// A selection guarded on the event path lets through only its own script
// call: another menu's selection made inside it is guarded on its own.
TEST_F(MechSelectRestriction, AScriptSelectionOfAnotherMenuInsideAGuardedOneIsGuarded) {
  MechSelect other = BuildMechSelect();
  Apply(1 << 3);
  other.Mask() = 1 << 3;
  other.preset->SetMember("activeBay", Value::Object(other.items[3]));
  standin::World& world = standin::World::Get();
  int nested = 0;
  world.RegisterNative(kMechSelected, [&](standin::UObject* object, standin::UFunction*, void*, void*) {
    if (object != menu_.menu) return;
    standin::UObject* restricted = gfx::Wrap(other.items[3]);
    CallInternal(other.menu, kMechSelected, &restricted);
    ++nested;
  });
  standin::UObject* allowed = gfx::Wrap(menu_.items[5]);
  world.ClearCalls();
  CallEvent(menu_.menu, kMechSelected, &allowed);
  world.RegisterNative(kMechSelected, nullptr);
  ASSERT_EQ(nested, 1);
  const std::vector<standin::RecordedCall> calls = CallsOf(kMechSelected);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].object, menu_.menu);
  EXPECT_EQ(hookmgr::instance().InternalBlockCount(Index(kMechSelected)), 0);
}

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
                      FilterCase{"unmoved_counts_as_down", 1 << 3, 3, 3, {4}},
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

// A bay item without a bay definition is no bay: it is refused while a
// mask is in force, the list's selection passes over it, and its row is
// never marked.
TEST_F(MechSelectRestriction, AnItemWithoutABayDefinitionIsNoBay) {
  menu_.items[1]->SetMember("mechBayDef", Value::Undefined());
  menu_.items[2]->SetMember("mechBayDef", Value::Undefined());
  Apply((1 << 0) | (1 << 2));
  for (const MechList* list : {&menu_.garage_list, &menu_.staging_list}) {
    SCOPED_TRACE(list->panel->class_name);
    EXPECT_EQ(list->scroll->Member("_selectedIndex").ToNumber(), 3);
    EXPECT_TRUE(list->rows[0]->Member("disabled").ToBool());
    const AsRef& row = list->rows[2];  // a restricted preset behind no definition
    EXPECT_FALSE(row->Member("disabled").ToBool());
    EXPECT_TRUE(row->Member("tabEnabled").ToBool());
    EXPECT_EQ(row->Get("mechField.text").ToText(), "Mech 2");
    EXPECT_EQ(row->Get("mechLoader._alpha").ToNumber(), 100.0);
  }
  standin::UObject* item = gfx::Wrap(menu_.items[1]);
  menu_.preset->SetMember("activeBay", Value::Object(menu_.items[1]));
  standin::World::Get().ClearCalls();
  CallEvent(menu_.menu, kMechSelected, &item);
  CallEvent(menu_.menu, kMechBayChanged, &item);
  CallInternal(menu_.menu, kMechSelected, &item);
  EXPECT_TRUE(CallsOf(kMechSelected).empty());
  EXPECT_TRUE(CallsOf(kMechBayChanged).empty());

  Apply(0);
  CallEvent(menu_.menu, kMechSelected, &item);
  CallInternal(menu_.menu, kMechSelected, &item);
  EXPECT_EQ(CallsOf(kMechSelected).size(), 2u);
}

// A row marked earlier whose data loses its bay definition gets its flags and
// opacity back; its text is left as it is.
TEST_F(MechSelectRestriction, ARowWhoseDataIsNoLongerABayIsUnmarkedButKeepsItsText) {
  Apply(1 << 2);
  ASSERT_EQ(menu_.garage_list.rows[2]->Get("mechField.text").ToText(), "LOCKED ON SERVER");
  menu_.items[2]->SetMember("mechBayDef", Value::Undefined());
  Apply(1 << 2);
  for (const MechList* list : {&menu_.garage_list, &menu_.staging_list}) {
    const AsRef& row = list->rows[2];
    EXPECT_FALSE(row->Member("disabled").ToBool());
    EXPECT_TRUE(row->Member("tabEnabled").ToBool());
    EXPECT_EQ(row->Get("mechLoader._alpha").ToNumber(), 100.0);
    EXPECT_EQ(row->Get("mechField.text").ToText(), "LOCKED ON SERVER");
  }
}

// A preset write whose end names another menu than its start (the manager
// shows another menu by then, or the game handed another menu to the event)
// still gives the mask back to the game info whose mask it hid, as long as
// that object lives; a freed or reused game info is not written.
TEST_F(MechSelectRestriction, TheHiddenMaskGoesBackToItsGameInfoWhateverMenuEndsTheWrite) {
  struct Case {
    const char* name;
    bool scriptPath;
    std::function<void(MechSelect& other, void* params)> during;  // inside the game's write
    bool restored;
  };
  const Case cases[] = {
      {"script path, another menu shown by the end", true,
       [](MechSelect& other, void*) {
         standin::gfx::SetUIManager(other.ui_manager);
       },
       true},
      {"event path, another menu in the parameters at the end", false,
       [](MechSelect& other, void* params) {
         *reinterpret_cast<standin::UObject**>(static_cast<std::uint8_t*>(params) + 4) = other.menu;
       },
       true},
      {"event path, no menu in the parameters at the end", false,
       [](MechSelect&, void* params) {
         *reinterpret_cast<standin::UObject**>(static_cast<std::uint8_t*>(params) + 4) = nullptr;
       },
       true},
      {"script path, the game info freed meanwhile", true,
       [this](MechSelect&, void*) { standin::World::Get().RemoveFromTable(menu_.game_info); },
       false},
  };
  standin::World& world = standin::World::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu_ = BuildMechSelect();  // shown by the manager, with a game info of its own
    MechSelect other = BuildMechSelect();
    standin::gfx::SetUIManager(menu_.ui_manager);
    const std::int32_t mask = 1 << 3;
    menu_.Mask() = mask;
    other.Mask() = 1 << 6;
    std::vector<std::int32_t> seen;
    world.RegisterNative(kWritePresets, [&](standin::UObject*, standin::UFunction*, void* params, void*) {
      seen.push_back(menu_.Mask());
      c.during(other, params);
    });
    if (c.scriptPath) {
      CallInternal(menu_.setup, kWritePresets, nullptr);
    } else {
      struct {
        std::int32_t unused;
        standin::UObject* menu;
      } block{0, menu_.menu};
      CallEvent(menu_.setup, kWritePresets, &block);
    }
    world.RegisterNative(kWritePresets, nullptr);
    EXPECT_THAT(seen, ::testing::ElementsAre(-1));
    EXPECT_EQ(menu_.Mask(), c.restored ? mask : -1);
    EXPECT_EQ(other.Mask(), 1 << 6);
    EXPECT_EQ(module_->RestrictionMask(Sdk(other.menu)), 1 << 6);
  }
}

// The script path gives no menu: the writer's menu is the one the UI manager
// shows, only when it is open, a mech-selection menu, and the writer's own.
TEST_F(MechSelectRestriction, AScriptWriteForAMenuTheManagerDoesNotShowSuspendsNothing) {
  struct Case {
    const char* name;
    std::function<void(MechSelect& other)> arrange;
  };
  const Case cases[] = {
      {"another menu shown", [](MechSelect&) {}},
      {"own menu closed",
       [&](MechSelect&) {
         standin::gfx::SetUIManager(menu_.ui_manager);
         Field<std::uint32_t>(menu_.menu, offsets::kMovieFlags) &= ~1u;
       }},
  };
  standin::World& world = standin::World::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MechSelect other = BuildMechSelect();  // the manager shows this one now
    c.arrange(other);
    menu_.Mask() = 1 << 2;
    other.Mask() = 1 << 5;
    std::vector<std::int32_t> seen;
    world.RegisterNative(kWritePresets, [&](standin::UObject*, standin::UFunction*, void*, void*) {
      seen.push_back(menu_.Mask());
      seen.push_back(other.Mask());
    });
    CallInternal(menu_.setup, kWritePresets, nullptr);
    CallInternal(menu_.setup, kWriteSinglePreset, nullptr);
    world.RegisterNative(kWritePresets, nullptr);
    EXPECT_THAT(seen, ::testing::ElementsAre(1 << 2, 1 << 5));
    EXPECT_EQ(menu_.Mask(), 1 << 2);
    EXPECT_EQ(other.Mask(), 1 << 5);
    EXPECT_EQ(LockedBays(), std::set<int>{});
    for (const AsRef& bay : other.bays) EXPECT_FALSE(bay->Member("locked").ToBool());
    EXPECT_EQ(menu_.garage->Member("__tarnivelleRestrictionsDirty").kind, Value::Kind::Undefined);
    Field<std::uint32_t>(menu_.menu, offsets::kMovieFlags) |= 1;
  }
}

// The garage is marked only when every bay has a preset: more bays than
// presets, or more than 512, stop before any bay is touched.
TEST_F(MechSelectRestriction, AGarageWithMoreBaysThanPresetsIsNotMarked) {
  const std::string guard =
      "GUARD_NOASSERT: (count < 0 || count > 512 || static_cast<size_t>(count) > setup->Presets.Num())";
  struct Case {
    const char* name;
    int presets;
    int extraBays;
    bool marked;
  };
  const Case cases[] = {
      {"one bay more", 28, 1, false},
      {"as many as presets", 512, 0, true},
      {"beyond 512", 513, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PresetSpec> presets;
    for (int i = 0; i < c.presets; ++i) presets.push_back({3, i % 28});
    menu_ = BuildMechSelect(presets);
    for (int i = 0; i < c.extraBays; ++i) {
      AsRef bay = standin::gfx::NewClip(menu_.garage, "extra" + std::to_string(i), "MechBay");
      bay->SetMember("index", Value::Number(0));
      menu_.garage->Member("mechBays").object->elements.push_back(Value::Object(bay));
    }
    tarnivelle::testing::LogCapture capture;
    Apply(1 << 0);
    EXPECT_EQ(capture.count_containing(guard), c.marked ? 0u : 1u);
    EXPECT_EQ(LockedBays().size(), c.marked ? (c.presets + 27u) / 28u : 0u);
    EXPECT_EQ(menu_.garage_list.rows[0]->Member("disabled").ToBool(), c.marked);
  }
}

// A bay with an index outside the presets stops the marking where it stands
// and keeps the mask unapplied, so the next update marks the garage again.
TEST_F(MechSelectRestriction, ABayWithoutAPresetStopsTheMarkingUntilTheNextUpdate) {
  for (const int bad : {-1, 28}) {
    SCOPED_TRACE(bad);
    menu_ = BuildMechSelect();
    menu_.bays[4]->SetMember("index", Value::Number(bad));
    tarnivelle::testing::LogCapture capture;
    Apply((1 << 2) | (1 << 6));
    EXPECT_EQ(capture.count_containing(
                  "GUARD_NOASSERT: (index < 0 || !setup->Presets.IsValidIndex(static_cast<size_t>(index)))"),
              1u);
    EXPECT_EQ(LockedBays(), std::set<int>{2});
    menu_.bays[4]->SetMember("index", Value::Number(4));
    Apply((1 << 2) | (1 << 6));  // the same mask, not forced
    EXPECT_EQ(LockedBays(), (std::set<int>{2, 6}));
  }
}

// The module shut down and started again while a guarded call runs: the
// call's Post reaches stacks that no longer hold its Pre, which the guard
// line says, and nothing of the earlier life decides a later selection.
TEST_F(MechSelectRestriction, AGuardedCallThatOutlivesAShutdownLeavesNothingBehind) {
  struct Case {
    const char* name;
    const char* function;
    bool scriptPath;
    const char* guard;
  };
  const Case cases[] = {
      {"selected", kMechSelected, false, "GUARD_NOASSERT: (selectionEvents_.empty())"},
      {"bay changed", kMechBayChanged, false, "GUARD_NOASSERT: (selectionEvents_.empty())"},
      {"selected from script", kMechSelected, true, "GUARD_NOASSERT: (internalBlocks_.empty())"},
  };
  standin::World& world = standin::World::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Apply(1 << 3);
    world.RegisterNative(c.function, [&](standin::UObject*, standin::UFunction*, void*, void*) {
      module_->Shutdown();
      module_->Init();
    });
    standin::UObject* allowed = gfx::Wrap(menu_.items[5]);
    menu_.preset->SetMember("activeBay", Value::Object(menu_.items[5]));
    tarnivelle::testing::LogCapture capture;
    if (c.scriptPath) {
      CallInternal(menu_.menu, c.function, &allowed);
    } else {
      CallEvent(menu_.menu, c.function, &allowed);
    }
    world.RegisterNative(c.function, nullptr);
    EXPECT_EQ(capture.count_containing(c.guard), 1u);

    // A restricted selection from script is refused, as in a fresh life.
    standin::UObject* restricted = gfx::Wrap(menu_.items[3]);
    menu_.preset->SetMember("activeBay", Value::Object(menu_.items[3]));
    world.ClearCalls();
    CallInternal(menu_.menu, kMechSelected, &restricted);
    CallEvent(menu_.menu, kMechBayChanged, &restricted);
    EXPECT_TRUE(CallsOf(kMechSelected).empty());
    EXPECT_TRUE(CallsOf(kMechBayChanged).empty());
    EXPECT_EQ(hookmgr::instance().EventBlockCount(Index(kMechSelected)), 0);
    EXPECT_EQ(hookmgr::instance().InternalBlockCount(Index(kMechSelected)), 0);
    EXPECT_EQ(hookmgr::instance().EventBlockCount(Index(kMechBayChanged)), 0);
  }
}

// A shutdown while the game's mask is hidden: the next life reads the mask
// the game has then, not the one hidden in the earlier life.
TEST_F(MechSelectRestriction, AShutdownWhileTheMaskIsHiddenForgetsTheHiddenMask) {
  standin::World& world = standin::World::Get();
  menu_.Mask() = 1 << 2;
  world.RegisterNative(kWritePresets, [&](standin::UObject*, standin::UFunction*, void*, void*) {
    module_->Shutdown();
    module_->Init();
  });
  struct {
    std::int32_t unused;
    standin::UObject* menu;
  } block{0, menu_.menu};
  tarnivelle::testing::LogCapture capture;
  CallEvent(menu_.setup, kWritePresets, &block);
  world.RegisterNative(kWritePresets, nullptr);
  EXPECT_GE(capture.count_containing("GUARD_NOASSERT: (legacyFilters_.empty())"), 1u);
  Apply(1 << 5);
  EXPECT_EQ(module_->RestrictionMask(Sdk(menu_.menu)), 1 << 5);
  EXPECT_EQ(LockedBays(), std::set<int>{5});
}

// The filter goes in only beside the menu's own "handleMechChange" entry and
// within 64 listeners; without it the rows are still marked but the
// selection stays where the menu put it.
TEST_F(MechSelectRestriction, TheFilterNeedsTheMenusHandlerAndRoomForItself) {
  struct Case {
    const char* name;
    int others;            // listeners put before the menu's own entry
    bool handler;          // the menu's entry names "handleMechChange"
    bool installed;
    const char* guard;
  };
  const Case cases[] = {
      {"64 listeners", 63, true, true, nullptr},
      {"65 listeners", 64, true, false, "GUARD_NOASSERT: (length < 0 || length > 64)"},
      {"no handler", 2, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu_ = BuildMechSelect();
    MechList& list = menu_.garage_list;
    std::vector<Value> entries;
    for (int i = 0; i < c.others; ++i) {
      AsRef entry = standin::gfx::NewObject();
      entry->SetMember("listenerObject", Value::Object(list.panel));
      entry->SetMember("listenerFunction", Value::String("other" + std::to_string(i)));
      entries.push_back(Value::Object(entry));
    }
    if (!c.handler) list.handlerEntry->SetMember("listenerFunction", Value::String("handleOtherChange"));
    entries.push_back(Value::Object(list.handlerEntry));
    list.listeners->elements = entries;
    tarnivelle::testing::LogCapture capture;
    Apply(1 << 0);
    EXPECT_EQ(capture.count_containing(c.guard != nullptr ? c.guard : "GUARD_NOASSERT"), c.guard != nullptr ? 1u : 0u);
    ASSERT_EQ(list.listeners->elements.size(), entries.size() + (c.installed ? 1u : 0u));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(list.listeners->elements[i + (c.installed ? 1 : 0)].object, entries[i].object) << i;
    }
    EXPECT_EQ(list.scroll->Member("_selectedIndex").ToNumber(), c.installed ? 1 : 0);
    EXPECT_TRUE(list.rows[0]->Member("disabled").ToBool());
    EXPECT_EQ(menu_.staging_list.scroll->Member("_selectedIndex").ToNumber(), 1);  // the other list as usual

    Apply(0);
    ASSERT_EQ(list.listeners->elements.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(list.listeners->elements[i].object, entries[i].object) << i;
    EXPECT_FALSE(list.rows[0]->Member("disabled").ToBool());
  }
}

// With two entries naming "handleMechChange" the later one is the menu's:
// the filter renames that one when nothing may be selected.
TEST_F(MechSelectRestriction, TheLaterHandlerEntryIsTheOneTheFilterSteers) {
  MechList& list = menu_.garage_list;
  AsRef earlier = standin::gfx::NewObject();
  earlier->SetMember("listenerObject", Value::Object(list.panel));
  earlier->SetMember("listenerFunction", Value::String("handleMechChange"));
  list.listeners->elements.insert(list.listeners->elements.begin(), Value::Object(earlier));
  Apply(kEveryClass);
  list.Change(0, 1);
  EXPECT_EQ(list.handlerEntry->Member("listenerFunction").ToText(), "__tarnivelleFilterMechSelection");
  EXPECT_EQ(earlier->Member("listenerFunction").ToText(), "handleMechChange");
  Apply(0);
  EXPECT_EQ(list.handlerEntry->Member("listenerFunction").ToText(), "handleMechChange");
}

// The game replication info and the online account are taken only when they
// are of the game's classes; otherwise there is no mask or no mech setup.
TEST_F(MechSelectRestriction, ObjectsOfOtherClassesGiveNoMaskAndNoSetup) {
  struct Case {
    const char* name;
    std::function<void(MechSelect&)> arrange;
    const char* guard;
  };
  static int serial = 0;
  const Case cases[] = {
      {"base game replication info",
       [](MechSelect& m) {
         standin::UObject* info = standin::World::Get().AddObject("GameReplicationInfo Transient.PlainGri_" +
                                                                  std::to_string(serial++));
         Field<standin::UObject*>(m.world_info, offsets::kGameReplicationInfo) = info;
         m.game_info = info;
       },
       "GUARD_NOASSERT: (!gri->IsA(GRI::StaticClass()))"},
      {"account of another class",
       [](MechSelect& m) {
         standin::UObject* account = standin::World::Get().AddObject("Link Transient.NotAnAccount_" +
                                                                     std::to_string(serial++));
         Field<standin::UObject*>(account, offsets::kMechSetup) = m.setup;
         standin::UObject* first = Field<standin::UObject*>(m.menu, offsets::kAccountLink);
         Field<standin::UObject*>(Field<standin::UObject*>(first, offsets::kLinkNext), offsets::kAccount) = account;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu_ = BuildMechSelect();
    c.arrange(menu_);
    tarnivelle::testing::LogCapture capture;
    Apply(1 << 3);
    if (c.guard != nullptr) {
      EXPECT_GE(capture.count_containing(c.guard), 1u);
      EXPECT_EQ(module_->RestrictionMask(Sdk(menu_.menu)), 0);
    } else {
      EXPECT_EQ(module_->MechSetup(Sdk(menu_.menu)), nullptr);
    }
    EXPECT_EQ(LockedBays(), std::set<int>{});
    EXPECT_FALSE(menu_.garage_list.rows[3]->Member("disabled").ToBool());
  }
}

// The game writes presets, progression and clears delegates through either
// path; each is handled the same.
TEST_F(MechSelectRestriction, ProgressionAndClearingWorkOnBothPaths) {
  std::vector<std::int32_t> seen;
  standin::World& world = standin::World::Get();
  world.RegisterNative(kProgression, [&](standin::UObject*, standin::UFunction*, void*, void*) {
    seen.push_back(menu_.Mask());
  });
  menu_.Mask() = 1 << 4;
  std::int32_t block = 0;
  CallInternal(menu_.menu, kProgression, &block);
  CallEvent(menu_.menu, kProgression, &block);
  world.RegisterNative(kProgression, nullptr);
  EXPECT_THAT(seen, ::testing::ElementsAre(-1, -1));
  EXPECT_EQ(menu_.Mask(), 1 << 4);

  for (const bool script : {false, true}) {
    SCOPED_TRACE(script ? "script" : "event");
    Apply(1 << 3);
    ASSERT_EQ(menu_.garage_list.listeners->elements.size(), 2u);
    if (script) {
      CallInternal(menu_.menu, kClearDelegates, nullptr);
    } else {
      CallEvent(menu_.menu, kClearDelegates, nullptr);
    }
    EXPECT_EQ(menu_.garage_list.listeners->elements.size(), 1u);
    EXPECT_EQ(menu_.staging_list.listeners->elements.size(), 1u);
    Apply(0);
  }

  tarnivelle::testing::LogCapture capture;
  CallEvent(menu_.menu, kBayDelegate, nullptr);
  EXPECT_EQ(capture.count_containing("GUARD_NOASSERT: (params == nullptr)"), 1u);
}

// A panel that is not active keeps its selection; once it is active again
// the selection is forced to an allowed mech once, and again after the
// filter was removed and put back.
TEST_F(MechSelectRestriction, AnInactivePanelKeepsItsSelectionUntilItIsActive) {
  MechList& staging = menu_.staging_list;
  staging.panel->SetMember("status", Value::Number(0));
  Apply(1 << 0);
  EXPECT_EQ(staging.scroll->Member("_selectedIndex").ToNumber(), 0);
  EXPECT_EQ(menu_.garage_list.scroll->Member("_selectedIndex").ToNumber(), 1);
  staging.panel->SetMember("status", Value::Number(1));
  std::int32_t block = 0;
  CallEvent(menu_.menu, kUpdateData, &block);
  EXPECT_EQ(staging.scroll->Member("_selectedIndex").ToNumber(), 1);
  // An allowed choice of the player is kept while the panel stays active.
  staging.list->SetMember("selectedIndex", Value::Number(5));
  menu_.preset->SetMember("activeBay", Value::Object(menu_.items[5]));
  CallEvent(menu_.menu, kUpdateData, &block);
  EXPECT_EQ(staging.scroll->Member("_selectedIndex").ToNumber(), 5);
  // Not when the menu's active bay is a restricted one.
  menu_.preset->SetMember("activeBay", Value::Object(menu_.items[0]));
  CallEvent(menu_.menu, kUpdateData, &block);
  EXPECT_EQ(staging.scroll->Member("_selectedIndex").ToNumber(), 1);
  // Inactive and active again: forced once more.
  staging.panel->SetMember("status", Value::Number(2));
  CallEvent(menu_.menu, kUpdateData, &block);
  staging.panel->SetMember("status", Value::Number(1));
  CallEvent(menu_.menu, kUpdateData, &block);
  EXPECT_EQ(staging.scroll->Member("_selectedIndex").ToNumber(), 1);
  // The filter removed and put back: forced once more.
  staging.list->SetMember("selectedIndex", Value::Number(5));
  menu_.preset->SetMember("activeBay", Value::Object(menu_.items[5]));
  CallEvent(menu_.menu, kUpdateData, &block);
  ASSERT_EQ(staging.scroll->Member("_selectedIndex").ToNumber(), 5);
  Apply(0);
  Apply(1 << 0);
  EXPECT_EQ(staging.scroll->Member("_selectedIndex").ToNumber(), 1);
}

// Neither a list with no bays nor one with no rows counts as a list without
// an allowed mech.
TEST_F(MechSelectRestriction, AnEmptyBayListIsNotAListWithoutAllowedMechs) {
  menu_.garage_list.provider->elements.clear();
  menu_.staging_list.scroll->Member("renderers").object->elements.clear();
  Apply(kEveryClass);
  EXPECT_FALSE(menu_.garage_list.scroll->Member("disabled").ToBool());
  EXPECT_TRUE(menu_.garage_list.rows[0]->Member("disabled").ToBool());
  EXPECT_FALSE(menu_.staging_list.scroll->Member("disabled").ToBool());
  EXPECT_EQ(menu_.staging_list.scroll->Member("_selectedIndex").ToNumber(), 0);
}

// A list that had no allowed mech gets its state back when the mask is
// lifted, also while its panel is not active.
TEST_F(MechSelectRestriction, LiftingWhileThePanelIsInactiveEnablesTheListAgain) {
  MechList& staging = menu_.staging_list;
  Apply(kEveryClass);
  ASSERT_TRUE(staging.scroll->Member("disabled").ToBool());
  staging.panel->SetMember("status", Value::Number(0));
  staging.list->SetMember("selectedIndex", Value::Number(-1));
  Apply(0);
  EXPECT_FALSE(staging.scroll->Member("disabled").ToBool());
  EXPECT_FALSE(staging.rows[0]->Member("disabled").ToBool());
  EXPECT_EQ(staging.scroll->Member("_selectedIndex").ToNumber(), -1);  // nothing selected while inactive
}

// A garage without its bays is left for a later update, the lists with it.
TEST_F(MechSelectRestriction, AGarageWithoutBaysMarksNothing) {
  menu_.garage->SetMember("mechBays", Value::Undefined());
  Apply(1 << 3);
  EXPECT_FALSE(menu_.garage_list.rows[3]->Member("disabled").ToBool());
  EXPECT_EQ(menu_.garage_list.listeners->elements.size(), 1u);
}

// A change event with no selection, or one beyond the list, is not moved.
TEST_F(MechSelectRestriction, AChangeToNothingOrBeyondTheListIsNotMoved) {
  Apply(1 << 3);
  const MechList& list = menu_.garage_list;
  tarnivelle::testing::LogCapture capture;
  list.Change(28, 27);
  EXPECT_EQ(capture.count_containing("GUARD_NOASSERT: (length < 0 || length > 512 || index >= length)"), 1u);
  EXPECT_THAT(*list.handled, ::testing::ElementsAre(28));
  list.handled->clear();
  list.Change(-1, 2);
  EXPECT_TRUE(list.handled->empty());
  EXPECT_EQ(list.handlerEntry->Member("listenerFunction").ToText(), "__tarnivelleFilterMechSelection");
}

// Without a cached staging panel the navigation's current panel is the one.
TEST_F(MechSelectRestriction, TheStagingPanelIsAlsoFoundAsTheCurrentPanel) {
  AsRef nav = menu_.root->Path("UI_Menus.InGameMenu.instance.navPanel");
  nav->SetMember("cachedPanels", Value::Object(standin::gfx::NewObject()));
  nav->SetMember("currentPanel", Value::Object(menu_.staging_list.panel));
  Apply(1 << 3);
  EXPECT_TRUE(menu_.staging_list.rows[3]->Member("disabled").ToBool());
  EXPECT_EQ(menu_.staging_list.listeners->elements.size(), 2u);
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
