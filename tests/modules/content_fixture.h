#pragma once
// The content modules' tests: the stand-in engine with the game's content,
// the script-call interception installed for real, debug lines allowed, and
// content files written where the modules read them (the test program's
// own "tarnivelle\game_data").
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/logmgr.h"
#include "core/logmgr/paced_lines.h"
#include "core/modulemgr/modulemgr.h"
#include "core/utils/content_folder.h"
#include "hookmgr/hook_fixture.h"
#include "standin/content.h"
#include "support/log_capture.h"

namespace contenttest {

// The clock the modules' paced lines read: it stands still until a test
// moves it, so which lines are written does not depend on how fast the
// program runs.
inline std::chrono::steady_clock::time_point& HandTime() {
  static std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  return now;
}
inline std::chrono::steady_clock::time_point HandClock() { return HandTime(); }
inline void AdvanceClock(std::chrono::steady_clock::duration by) { HandTime() += by; }

// Once per program: the world, the engine rows named (besides the two
// script-call paths), the interception and a logging level of trace.
inline void StartEngine(std::initializer_list<tarnivelle::ptr::Key> rows) {
  standin::World& world = standin::World::Get();
  world.Reset();
  sdktest::BindStandin();
  world.LoadScriptPackages();
  std::vector<tarnivelle::ptrmgr::PointerEntry> entries;
  for (const auto key : {tarnivelle::ptr::unreal_uobject_processevent, tarnivelle::ptr::unreal_uobject_processinternal}) {
    entries.push_back(tarnivelle::ptrmgr::table()[tarnivelle::ptr::row(key)]);
  }
  for (const auto key : rows) entries.push_back(tarnivelle::ptrmgr::table()[tarnivelle::ptr::row(key)]);
  tarnivelle::ptrmgr::instance().clear();
  ASSERT_TRUE(tarnivelle::ptrmgr::instance().load(entries, 1));
  tarnivelle::eventmgr::instance().initialize();
  ASSERT_TRUE(tarnivelle::logmgr::instance().initialize(tarnivelle::logmgr::writer::synchronous));
  tarnivelle::eventmgr::instance().publish(tarnivelle::events::hook_cfgmgr_initialized{});  // level 0: trace
  ASSERT_TRUE(tarnivelle::hookmgr::instance().attach());
  tarnivelle::hookmgr::instance().NotifyGObjectsLoaded();
  tarnivelle::LinePacingClock() = &HandClock;
}

inline void StopEngine() {
  tarnivelle::hookmgr::instance().release();
  tarnivelle::logmgr::instance().release();
}

inline void WriteContentFile(const char* file, const std::string& text) {
  const std::filesystem::path path = tarnivelle::utils::ContentFilePath(file);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
inline void WriteContentFile(const char* file, const char* key, const std::vector<nlohmann::json>& records) {
  WriteContentFile(file, nlohmann::json{{key, nlohmann::json(records)}}.dump());
}
inline void RemoveContentFolder() {
  std::filesystem::remove_all(tarnivelle::utils::ContentFilePath("x").parent_path());
}

// The calls the engine saw of one function, optionally on one object.
inline std::vector<standin::RecordedCall> CallsOf(const std::string& function, const void* object = nullptr) {
  standin::World& world = standin::World::Get();
  std::vector<standin::RecordedCall> out;
  for (const auto& call : world.Calls()) {
    if (world.FullName(call.function) != function) continue;
    if (object != nullptr && call.object != object) continue;
    out.push_back(call);
  }
  return out;
}

template <class T>
T& At(void* base, std::size_t offset) {
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(base) + offset);
}

// The narrow text of an engine string.
inline std::string Text(const standin::FString& text) {
  std::string out;
  for (std::int32_t i = 0; text.Data != nullptr && i < text.Count && text.Data[i] != 0; ++i) {
    out.push_back(static_cast<char>(text.Data[i]));
  }
  return out;
}

// The object of that full name, made when the world lacks it.
inline standin::UObject* Ensure(const std::string& fullName) {
  standin::World& world = standin::World::Get();
  standin::UObject* found = world.Find(fullName);
  return found != nullptr ? found : world.AddObject(fullName);
}

inline standin::UObject* Defaults(const char* className) {
  return standin::World::Get().FindClass(className)->ClassDefaultObject;
}

// The lines the content modules and the loader wrote, in order.
inline std::vector<std::string> ContentLines(const tarnivelle::testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (line.function.rfind("tarnivelle::modules::common::content_", 0) == 0 ||
        line.function.rfind("tarnivelle::utils::json::", 0) == 0) {
      out.push_back(line.text);
    }
  }
  return out;
}

// How many times the paced line beginning with `text` was asked for: the
// lines written, the ones each of them says were held back before it, and
// the ones `owner` says it held back when it stopped. Meant for a kind of
// line that has its own pacing.
inline std::size_t Accounted(const tarnivelle::testing::LogCapture& log, const std::string& text, const std::string& owner) {
  const auto number = [](const std::string& line, std::size_t at) {
    return static_cast<std::size_t>(std::strtoull(line.c_str() + at, nullptr, 10));
  };
  std::size_t count = 0;
  for (const auto& line : log.lines()) {
    if (line.text.rfind(text, 0) == 0) {
      ++count;
      const std::size_t note = line.text.rfind(" (");
      if (note != std::string::npos && line.text.ends_with(" more held back since the last such line.)")) {
        count += number(line.text, note + 2);
      }
    } else if (line.text.rfind(owner + " held back ", 0) == 0) {
      count += number(line.text, owner.size() + 11);
    }
  }
  return count;
}

inline void FireOnlineSubsystemInit() { standin::content::FireOnlineSubsystemInit(); }

}  // namespace contenttest
