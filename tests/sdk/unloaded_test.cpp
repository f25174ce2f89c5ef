// Lookups made before the engine's object table exists: they stay null for
// the life of the process, and wrappers then skip the engine with a guard.
#include <gtest/gtest.h>

#include "sdk/engine_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace Classes;
using sdktest::Sdk;

TEST(BeforeTheObjectTable, ClassLookupsStayNullForGood) {
  ASSERT_EQ(UObject::GObjects, nullptr);
  EXPECT_EQ(AActor::StaticClass(), nullptr);
  EXPECT_EQ(UGFxObject::StaticClass(), nullptr);

  sdktest::BindStandin();
  standin::World& world = standin::World::Get();
  UObject* actor = Sdk(world.AddClass("Class Engine.Actor"));
  ASSERT_EQ(UObject::FindObject("Class Engine.Actor"), actor);
  EXPECT_EQ(AActor::StaticClass(), nullptr);  // the first answer is kept
}

TEST(BeforeTheObjectTable, AWrapperWithoutItsFunctionSkipsTheEngine) {
  sdktest::BindStandin();
  standin::World& world = standin::World::Get();
  world.AddClass("Class GFxUI.GFxObject");
  world.AddClass("Class GFxUI.GFxMoviePlayer");
  auto* menu = Sdk<UGFxObject>(world.AddObject("GFxObject SdkUnloaded.Menu"));
  auto* movie = Sdk<UGFxMoviePlayer>(world.AddObject("GFxMoviePlayer SdkUnloaded.Movie"));
  const FRawString* member = FString::Intern(std::string("member"));

  // Looked up while the table is unusable: the lookups fail and stay failed.
  UObject::GObjects = nullptr;
  {
    tarnivelle::testing::LogCapture log;
    world.ClearCalls();
    EXPECT_EQ(menu->GetString(*member).Raw().Data, nullptr);
    EXPECT_EQ(movie->CreateArray(), nullptr);
    EXPECT_TRUE(world.Calls().empty());
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.starts_with("GUARD_NOASSERT: (function == nullptr) at ")) << line;
      EXPECT_NE(line.find("gfx.cpp:"), std::string::npos) << line;
    }
  }
  sdktest::BindStandin();
  world.AddFunction("Function GFxUI.GFxObject.GetString", 0, 24);
  world.AddFunction("Function GFxUI.GFxMoviePlayer.CreateArray", 0, 4);
  world.ClearCalls();
  tarnivelle::testing::LogCapture log;
  EXPECT_EQ(menu->GetString(*member).Raw().Data, nullptr);
  EXPECT_EQ(movie->CreateArray(), nullptr);
  EXPECT_TRUE(world.Calls().empty());
  EXPECT_EQ(log.texts().size(), 2u);
}

}  // namespace
