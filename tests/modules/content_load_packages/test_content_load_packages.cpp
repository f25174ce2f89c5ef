// The extra script packages, through the stand-in engine's own function for
// the list of script package names, which the module intercepts.
#include "modules/common/content_load_packages/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/content_fixture.h"

namespace {

using namespace contenttest;
using tarnivelle::ModuleManager;
using ::testing::ElementsAre;
namespace packages = tarnivelle::modules::common::content_load_packages;

// A list as the engine keeps it, freed through the engine.
struct NameList {
  standin::TArray<standin::FString> raw{};
  ~NameList() {
    for (std::int32_t i = 0; i < raw.Count; ++i) standin::standin_appFree(raw.Data[i].Data);
    standin::standin_appFree(raw.Data);
  }
  // An empty engine string in its unallocated form.
  void AddNull() {
    raw.Data = static_cast<standin::FString*>(standin::standin_appRealloc(raw.Data, (raw.Count + 1) * sizeof(standin::FString), 8));
    raw.Data[raw.Count] = {nullptr, 0, 0};
    raw.Max = ++raw.Count;
  }
  void Add(const std::wstring& text) {
    const auto units = static_cast<std::int32_t>(text.size() + 1);
    auto* data = static_cast<wchar_t*>(standin::standin_appMalloc(units * sizeof(wchar_t), 8));
    text.copy(data, text.size());
    data[text.size()] = L'\0';
    raw.Data = static_cast<standin::FString*>(standin::standin_appRealloc(raw.Data, (raw.Count + 1) * sizeof(standin::FString), 8));
    raw.Data[raw.Count] = {data, units, units};
    raw.Max = ++raw.Count;
  }
  // Asks the engine, as it does when it loads its script packages.
  void Ask(int times = 1) {
    for (int i = 0; i < times; ++i) standin_GetScriptPackageNames(&raw, 0, 1);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < raw.Count; ++i) {
      if (raw.Data[i].Data == nullptr) {
        out.push_back("(null)");
        continue;
      }
      out.push_back(Text(raw.Data[i]));
      EXPECT_EQ(raw.Data[i].Count, static_cast<std::int32_t>(out.back().size() + 1));
    }
    return out;
  }
};

class ScriptPackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEngine({tarnivelle::ptr::app_getscriptpackagenames}); }
  static void TearDownTestSuite() { StopEngine(); }
  void SetUp() override { ModuleManager::instance().initialize(); }
  void TearDown() override { ModuleManager::instance().release(); }

  static void LoadModule() {
    ModuleManager::instance().LoadModule(std::make_unique<packages::Module>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("common_content_load_packages"));
  }
};

TEST_F(ScriptPackages, TheTwoPackagesAreListedOnceAfterTheEnginesOwnHoweverOftenItAsks) {
  NameList before;
  before.Ask();
  EXPECT_THAT(before.Names(), ElementsAre("Core", "Engine", "VantorGame"));

  LoadModule();
  NameList once;
  once.Ask();
  EXPECT_THAT(once.Names(), ElementsAre("Core", "Engine", "VantorGame", "TarnivelleContent", "VantorBotsTDM_SF"));
  NameList often;
  often.Ask(5);
  EXPECT_EQ(often.Names(), once.Names());

  // A list that holds one of them already gets only the other; an empty
  // name in it is passed over.
  NameList partly;
  partly.AddNull();
  partly.Add(L"TarnivelleContent");
  partly.Ask(2);
  EXPECT_THAT(partly.Names(),
              ElementsAre("(null)", "TarnivelleContent", "Core", "Engine", "VantorGame", "VantorBotsTDM_SF"));

  standin_GetScriptPackageNames(nullptr, 0, 1);  // no list: nothing to add to

  ModuleManager::instance().release();
  NameList after;
  after.Ask();
  EXPECT_EQ(after.Names(), before.Names());
}

TEST_F(ScriptPackages, WithoutTheEnginesFunctionTheModuleIsRefused) {
  tarnivelle::ptrmgr::instance().clear();
  ModuleManager::instance().LoadModule(std::make_unique<packages::Module>());
  EXPECT_FALSE(ModuleManager::instance().IsLoaded("common_content_load_packages"));
  NameList list;
  list.Ask();
  EXPECT_THAT(list.Names(), ElementsAre("Core", "Engine", "VantorGame"));
}

}  // namespace
