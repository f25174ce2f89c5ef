// The bracketed steps of start-up and release: whatever a step throws stays
// inside its step.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "main/startup.h"

namespace {

using tarnivelle::testing::LogCapture;

// Each case runs a step through InitializeManager and compares both its result and every captured
// line. Returning false and throwing anything both end the bracket with [FAIL], and neither lets
// the exception leave InitializeManager.
TEST(StartupSteps, AManagerStepFailsWhenItReturnsFalseOrThrowsAnything) {
  const struct {
    const char* name;
    bool (*step)();
    bool succeeds;
    // Expected texts in order. A thrown exception's text sits between the two bracket lines after
    // the manager's name, and a throw of a non-standard type reads "unknown exception".
    std::vector<std::string> lines;
  } cases[] = {
      {"succeeds", [] { return true; }, true,
       {"INIT_REQUIRED_MANAGER: [PREP] (probe)", "INIT_REQUIRED_MANAGER: [DONE] (probe)"}},
      {"returns false", [] { return false; }, false,
       {"INIT_REQUIRED_MANAGER: [PREP] (probe)", "INIT_REQUIRED_MANAGER: [FAIL] (probe)"}},
      // What it throws may quote outside input (a file's name): escaped.
      {"throws a standard exception", []() -> bool { throw std::runtime_error("no\nsettings"); }, false,
       {"INIT_REQUIRED_MANAGER: [PREP] (probe)", "probe no\\nsettings", "INIT_REQUIRED_MANAGER: [FAIL] (probe)"}},
      {"throws another type", []() -> bool { throw 3; }, false,
       {"INIT_REQUIRED_MANAGER: [PREP] (probe)", "probe unknown exception",
        "INIT_REQUIRED_MANAGER: [FAIL] (probe)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so each case's lines are compared on their own.
    LogCapture capture;
    EXPECT_EQ(tarnivelle::InitializeManager("probe", c.step), c.succeeds);
    EXPECT_EQ(capture.texts(), c.lines);
  }
}

// ReleaseManager returns nothing and always closes with [DONE], even when the step throws a
// standard exception or a bare C string. Each thrown text is logged between the PREP and DONE
// lines.
TEST(StartupSteps, AReleaseStepThatThrowsAnythingIsLoggedAndClosed) {
  const struct {
    const char* name;
    void (*step)();
    std::vector<std::string> lines;
  } cases[] = {
      {"returns", [] {}, {"RELEASE_MANAGER: [PREP] (probe) ...", "RELEASE_MANAGER: [DONE] (probe) "}},
      {"throws a standard exception", [] { throw std::logic_error("half released"); },
       {"RELEASE_MANAGER: [PREP] (probe) ...", "probe half released", "RELEASE_MANAGER: [DONE] (probe) "}},
      {"throws another type", [] { throw "text"; },
       {"RELEASE_MANAGER: [PREP] (probe) ...", "probe unknown exception", "RELEASE_MANAGER: [DONE] (probe) "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    tarnivelle::ReleaseManager("probe", c.step);
    EXPECT_EQ(capture.texts(), c.lines);
  }
}

}  // namespace
