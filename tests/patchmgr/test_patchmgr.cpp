// Backups and overrides of class default objects on stand-in classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/patchmgr/patchmgr.h"
#include "sdk/engine_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace Classes;
using sdktest::Allocator;
using tarnivelle::PatchManager;

// The class is large, an int plus 0x200 bytes, so checking Rest's last byte shows that the backup
// copies the whole object and not just its head.
class UPatchThing : public UObject {
 public:
  SDK_STATIC_CLASS("Class PatchTest.Thing")
  int32_t Value;
  uint8_t Rest[0x200];
};

// This class is never added to the world, so the class lookup fails.
class UPatchMissing : public UObject {
 public:
  SDK_STATIC_CLASS("Class PatchTest.Missing")
};

// This class is added with its default object set to null.
class UPatchNoDefaults : public UObject {
 public:
  SDK_STATIC_CLASS("Class PatchTest.NoDefaults")
};

UPatchThing* Defaults() {
  // The function-local static builds the world once per program, so later tests reuse the same
  // default object and accumulate backups in the single PatchManager.
  static UPatchThing* const defaults = [] {
    standin::World& world = standin::World::Get();
    world.Reset();
    sdktest::BindStandin();
    standin::UClass* thing = world.AddClass("Class PatchTest.Thing", {}, sizeof(UPatchThing));
    world.AddClass("Class PatchTest.NoDefaults")->ClassDefaultObject = nullptr;
    return reinterpret_cast<UPatchThing*>(thing->ClassDefaultObject);
  }();
  return defaults;
}

// Returns null when the class has no backup, so tests can assert presence before reading Value.
const UPatchThing* BackupOf(const UClass* cls) {
  const auto& backups = PatchManager::instance().Backups();
  const auto found = backups.find(cls);
  return found == backups.end() ? nullptr : static_cast<const UPatchThing*>(found->second);
}

TEST(OverrideCDO, BacksUpTheDefaultsBeforeChangingThem) {
  UPatchThing* defaults = Defaults();
  defaults->Value = 5;
  defaults->Rest[0x1FF] = 0x7E;
  tarnivelle::testing::LogCapture log;

  // OverrideCDO copies the defaults before running the lambda, so the backup keeps 5 and 0x7E
  // while the live object holds 9.
  PatchManager::instance().OverrideCDO<UPatchThing>([](UPatchThing* cdo) { cdo->Value = 9; });

  const UPatchThing* backup = BackupOf(UPatchThing::StaticClass());
  ASSERT_NE(backup, nullptr);
  // The backup comes from the engine allocator with 8-byte alignment and exactly
  // sizeof(UPatchThing) bytes, and it stays live after the call.
  EXPECT_EQ(Allocator::Requests().back().alignment, 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(backup) % 8, 0u);
  EXPECT_EQ(Allocator::Live().count(const_cast<UPatchThing*>(backup)), 1u);
  EXPECT_EQ(Allocator::Live()[const_cast<UPatchThing*>(backup)], sizeof(UPatchThing));
  EXPECT_EQ(backup->Value, 5);
  EXPECT_EQ(backup->Rest[0x1FF], 0x7E);
  EXPECT_EQ(defaults->Value, 9);
  EXPECT_EQ(log.count("OverrideCDO: Default__Thing"), 1u);
}

TEST(OverrideCDO, ASecondOverrideBacksUpTheChangedDefaults) {
  UPatchThing* defaults = Defaults();
  defaults->Value = 1;
  PatchManager::instance().OverrideCDO<UPatchThing>([](UPatchThing* cdo) { cdo->Value = 2; });
  // Counted after the first override, so the second one must leave a net of zero new blocks.
  const size_t liveBlocks = Allocator::EngineLiveBlocks();
  PatchManager::instance().OverrideCDO<UPatchThing>([](UPatchThing* cdo) { cdo->Value = 3; });

  // The second override backs up the defaults as the first left them, which is 2 and not the
  // original 1; the block it replaces is freed through the engine allocator with no bad free.
  EXPECT_EQ(BackupOf(UPatchThing::StaticClass())->Value, 2);
  EXPECT_EQ(defaults->Value, 3);
  EXPECT_EQ(Allocator::EngineLiveBlocks(), liveBlocks);  // the replaced block went back
  EXPECT_EQ(Allocator::EngineBadFrees(), 0u);
}

TEST(OverrideCDO, AnInvalidClassIsLeftAloneAndReported) {
  struct Case {
    const char* what;
    void (*override)(bool& changed);
    void (*backup)();
    const char* validation;
  };
  const Case cases[] = {
      {"class not found",
       [](bool& changed) { PatchManager::instance().OverrideCDO<UPatchMissing>([&](UPatchMissing*) { changed = true; }); },
       [] { PatchManager::instance().BackupCDO<UPatchMissing>(); }, "ValidateUClass: UClass is NULL!"},
      {"no default object",
       [](bool& changed) {
         PatchManager::instance().OverrideCDO<UPatchNoDefaults>([&](UPatchNoDefaults*) { changed = true; });
       },
       [] { PatchManager::instance().BackupCDO<UPatchNoDefaults>(); }, "ValidateUClass: ClassDefaultObject NULL!"},
  };
  // Builds the world so the Thing class exists; the cases themselves use a missing class and one
  // without defaults.
  Defaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t backups = PatchManager::instance().Backups().size();
    tarnivelle::testing::LogCapture log;
    bool changed = false;
    // Both entry points run and each validates the class once, so the validation message appears
    // twice and each caller logs its own failure once; the lambda never runs and no backup is
    // added.
    c.override(changed);
    c.backup();
    EXPECT_FALSE(changed);
    EXPECT_EQ(PatchManager::instance().Backups().size(), backups);
    EXPECT_EQ(log.count(c.validation), 2u);
    EXPECT_EQ(log.count("OverrideCDO: UClass validation FAILED!"), 1u);
    EXPECT_EQ(log.count("BackupCDO: UClass validation FAILED!"), 1u);
  }
}

TEST(BackupCDO, AFailedAllocationCopiesNothingAndKeepsTheEarlierBackup) {
  UPatchThing* defaults = Defaults();
  defaults->Value = 11;
  PatchManager::instance().BackupCDO<UPatchThing>();
  defaults->Value = 12;
  tarnivelle::testing::LogCapture log;
  // The next allocation fails, so the second backup neither copies 12 nor drops the earlier backup
  // of 11, and it logs exactly one line.
  Allocator::FailNext() = true;
  PatchManager::instance().BackupCDO<UPatchThing>();

  EXPECT_EQ(BackupOf(UPatchThing::StaticClass())->Value, 11);
  const auto lines = log.texts();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("BackupCDO: could not allocate"); }),
            1);
}

}  // namespace
