#pragma once
// The capture-the-flag tests: the stand-in game started once per test
// program with the modules under test (the library keeps the functions and
// classes it found for the life of the process, so the world is built once
// and each case makes its own objects in it), and script calls made as the
// game makes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/modulemgr/modulemgr.h"
#include "standin/ctf.h"
#include "standin/engine.h"
#include "standin/gfx.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace ctftest {

template <class T>
T& At(void* base, std::size_t offset) {
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(base) + offset);
}
// A value read from a recorded parameter block.
template <class T>
T At(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof value);
  return value;
}

inline standin::UObject* Defaults(const std::string& cls) {
  return standin::World::Get().FindClass(cls)->ClassDefaultObject;
}

// The calls the stand-in recorded of one function since the last clear.
inline std::vector<standin::RecordedCall> CallsOf(const std::string& function) {
  std::vector<standin::RecordedCall> out;
  const standin::UFunction* wanted = standin::World::Get().FindFunction(function);
  for (const standin::RecordedCall& call : standin::World::Get().Calls()) {
    if (call.function == wanted) out.push_back(call);
  }
  return out;
}

// The host, started once per test program with the modules under test and
// stopped when the program's tests are done. Every suite of the program
// (parameterised ones included) shares it: a second start would make a new
// world under the functions and classes the library already holds.
class CtfSuite : public ::testing::Test {
 protected:
  static void StartGame(std::vector<std::string> modules, std::function<void(standin::World&)> loaded = nullptr) {
    if (log_ != nullptr) return;
    log_ = new tarnivelle::testing::LogCapture();
    ::testing::AddGlobalTestEnvironment(new Stop);
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = std::move(modules), .loaded = std::move(loaded)}));
  }
  static tarnivelle::testing::LogCapture& Log() { return *log_; }

 private:
  struct Stop : ::testing::Environment {
    void TearDown() override {
      tarnivelle::testing::StopHost();
      delete log_;
      log_ = nullptr;
    }
  };
  static inline tarnivelle::testing::LogCapture* log_ = nullptr;
};

}  // namespace ctftest
