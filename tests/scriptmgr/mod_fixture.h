#pragma once
// A script host over mod files written into a folder of the test's own, with
// the log captured and the stand-in engine bound (engine strings, the object
// array).
#include <gtest/gtest.h>
#include <process.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/eventmgr/eventmgr.h"
#include "core/scriptmgr/scriptmgr.h"
#include "sdk/engine_fixture.h"
#include "support/log_capture.h"

namespace modtest {

// The event the tests' mods subscribe to as "ping".
struct Ping {
  int value = 0;
};

class ModTest : public ::testing::Test {
 public:
  void SetUp() override {
    sdktest::BindStandin();
    tarnivelle::eventmgr::instance().initialize();
    // The process in the name: two runs of the same test at once (two
    // build folders) must not write and remove each other's files.
    folder_ = std::filesystem::temp_directory_path() /
              ("tarnivelle-mods-" + std::to_string(_getpid()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    host_ = std::make_unique<tarnivelle::scriptmgr>(Limits());
  }
  void TearDown() override {
    host_.reset();
    std::filesystem::remove_all(folder_);
  }
  virtual tarnivelle::scriptmgr::Limits Limits() const { return {}; }
  // A clock the tests move by hand (only ever forward), which the per-second
  // limits count by.
  static inline std::chrono::steady_clock::time_point handNow{};
  static std::chrono::steady_clock::time_point HandClock() { return handNow; }
  // WithoutTimeBound, with the hand clock.
  static tarnivelle::scriptmgr::Limits WithHandClock(tarnivelle::scriptmgr::Limits limits) {
    limits = WithoutTimeBound(limits);
    limits.clock = &HandClock;
    return limits;
  }
  // `limits` with a clock and a processor time that stand still, so that no
  // call is stopped by its time bound: for cases about what the budget or
  // the memory limit stops, which on a loaded machine work in C (allocation
  // above all) could otherwise pass the time bound first.
  static tarnivelle::scriptmgr::Limits WithoutTimeBound(tarnivelle::scriptmgr::Limits limits) {
    limits.clock = [] { return std::chrono::steady_clock::time_point{}; };
    limits.threadTime = [] { return std::chrono::milliseconds{}; };
    return limits;
  }

  // Writes a mod file (binary, so the bytes are exactly these) and returns
  // its path.
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // A mod with a valid modinfo and `body` after it.
  std::string WriteMod(const std::string& name, const std::string& body) {
    return Write(name, "modinfo = { name = '" + name + "', version = '1', author = 'tests' }\n" + body);
  }
  // Loads and returns the module's identifier, or "" when the load failed.
  std::string Load(const std::string& path, bool force = false) {
    if (!host_->LoadMod(path, force)) return {};
    const auto ids = host_->ModulesAt(path);
    return ids.size() == 1 ? ids.front() : std::string();
  }
  // A global of a loaded mod's environment.
  sol::object Global(const std::string& moduleId, const std::string& name) {
    return host_->modules().at(moduleId).environment[name];
  }
  // Runs a snippet in a loaded mod's environment: its results, or the error.
  sol::protected_function_result Run(const std::string& moduleId, const std::string& code) {
    sol::protected_function function;
    {
      // The loaded chunk leaves the stack before the call, so the call's
      // results stay where the result object expects them.
      sol::load_result chunk = host_->lua().load(code, "=snippet", sol::load_mode::text);
      EXPECT_TRUE(chunk.valid()) << code;
      function = chunk;
    }
    function.push();
    host_->modules().at(moduleId).environment.push();
    lua_setupvalue(host_->lua().lua_state(), -2, 1);
    lua_pop(host_->lua().lua_state(), 1);
    return function();
  }
  // Runs statements in a loaded mod: "ok", or the error text.
  std::string Do(const std::string& moduleId, const std::string& code) {
    auto result = Run(moduleId, code);
    if (result.valid()) return "ok";
    sol::error error = result;
    return std::string("error: ") + error.what();
  }
  void Dispatch(const std::string& type, const std::string& trigger) {
    host_->DispatchCallback(type, trigger, host_->NewTable());
  }
  // The line that says a mod went for being stopped on too many of its
  // recent calls.
  static std::string StoppedTooOften(const std::string& moduleId) {
    return "Mod '" + moduleId + "' unloaded: its calls were stopped by the instruction limit in 3 of its last 10 calls";
  }

  tarnivelle::testing::LogCapture log_;
  std::filesystem::path folder_;
  std::unique_ptr<tarnivelle::scriptmgr> host_;
};

// The two ways an event reaches a mod's handlers: a mod event ("tick")
// dispatched by the host, and a game event ("ping", which the test
// registers) published on the bus.
struct EventWay {
  const char* what;
  // The registration of handler number `handler`, running `function` (Lua).
  std::string (*registration)(int handler, const std::string& function);
  void (*send)(ModTest& test);
};
inline constexpr EventWay kEventWays[] = {
    {"mod event",
     [](int handler, const std::string& function) {
       return "vntr.events.register('tick', 'h" + std::to_string(handler) + "', " + function + ")\n";
     },
     [](ModTest& test) { test.Dispatch("custom_event", "tick"); }},
    {"game event", [](int, const std::string& function) { return "vntr.server.on('ping', " + function + ")\n"; },
     [](ModTest&) { tarnivelle::eventmgr::instance().publish(Ping{}); }},
};

}  // namespace modtest
