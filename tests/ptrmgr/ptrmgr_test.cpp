#include "core/ptrmgr/ptrmgr.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "standin/engine.h"
#include "standin/pyxtar.h"

namespace {

using tarnivelle::ptrmgr;

constexpr const char* kBoxTitle = "Error :: Failed to find required pointers!";

// Captures the library's log lines for the duration of a test.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    previous_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%l|%v");
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  bool Contains(const std::string& line) const {
    for (const std::string& seen : sink_->last_formatted()) {
      if (seen.find(line) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Waits for the error box, reads its text and presses its OK button, as a
// user would.
class BoxCloser {
 public:
  BoxCloser() : thread_([this] { Run(); }) {}
  ~BoxCloser() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string text() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return text_;
  }
  bool seen() const { return seen_; }

 private:
  // Keeps looking until the load under test has returned: the box may take
  // a while to appear on a loaded machine.
  void Run() {
    while (true) {
      if (HWND box = OwnBox()) {
        EnumChildWindows(box, &BoxCloser::Child, reinterpret_cast<LPARAM>(this));
        if (ok_ != nullptr) {
          seen_ = true;
          SendMessageA(ok_, BM_CLICK, 0, 0);
          return;
        }
      }
      if (stop_) return;
      Sleep(10);
    }
  }
  // The box of this process only: tests running beside this one may show a
  // box with the same title.
  static HWND OwnBox() {
    HWND found = nullptr;
    EnumWindows(&BoxCloser::OwnBoxCandidate, reinterpret_cast<LPARAM>(&found));
    return found;
  }
  static BOOL CALLBACK OwnBoxCandidate(HWND window, LPARAM found) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char title[128] = {};
    GetWindowTextA(window, title, sizeof title);
    if (pid != GetCurrentProcessId() || std::strcmp(title, kBoxTitle) != 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  static BOOL CALLBACK Child(HWND child, LPARAM self_pointer) {
    auto* self = reinterpret_cast<BoxCloser*>(self_pointer);
    char cls[64] = {}, text[2048] = {};
    GetClassNameA(child, cls, sizeof cls);
    GetWindowTextA(child, text, sizeof text);
    if (_stricmp(cls, "Static") == 0 && text[0] != '\0') self->text_ = text;
    if (_stricmp(cls, "Button") == 0 && GetDlgCtrlID(child) == IDOK) self->ok_ = child;
    return TRUE;
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
  std::string text_;
  HWND ok_ = nullptr;
  std::thread thread_;
};

TEST(Ptrmgr, TableHoldsEveryKeyOnce) {
  std::set<std::string> keys;
  for (const ptrmgr::PointerEntry& entry : ptrmgr::table()) {
    EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
    EXPECT_LE(entry.definition.dereference, 1u) << entry.key;
  }
  EXPECT_EQ(keys.size(), ptrmgr::table().size());
}

// The stand-in engine linked into this executable and the stand-in service
// library carry every row's bytes; each key must land exactly where the
// stand-in put its code or global.
TEST(Ptrmgr, LoadResolvesEveryRowInTheStandInImages) {
  ASSERT_NE(GetModuleHandleA("Pyxtar.Sdk.Cpp.Win32.Client.dll"), nullptr);
  for (const unsigned threads : {1u, 4u, 0u}) {
    SCOPED_TRACE(threads);
    ptrmgr& manager = ptrmgr::instance();
    manager.clear();
    ASSERT_TRUE(manager.load(ptrmgr::table(), threads));
    for (const ptrmgr::PointerEntry& entry : ptrmgr::table()) {
      const void* expected = standin::ExpectedAddress(entry.key);
      ASSERT_NE(expected, nullptr) << entry.key;
      EXPECT_EQ(manager.get(entry.key), expected) << entry.key;
    }
  }
  // The engine functions and globals the library reads, by name.
  ptrmgr& manager = ptrmgr::instance();
  EXPECT_EQ(manager.get("unreal.uobject.processevent"), reinterpret_cast<void*>(&standin::standin_ProcessEvent));
  EXPECT_EQ(manager.get("unreal.appfree"), reinterpret_cast<void*>(&standin::standin_appFree));
  EXPECT_EQ(manager.get("unreal.fname.names"), &standin::standin_GNames);
  EXPECT_EQ(manager.get("unreal.uobject.gobjobjects"), &standin::standin_GObjObjects);
  EXPECT_EQ(manager.get("unreal.gengineversion"), &standin::standin_GEngineVersion);
  EXPECT_EQ(manager.get("vantor.pyxtar.api.token"), PyxtarStandin_Token());
}

TEST(Ptrmgr, DefaultLoadUsesTheProductTable) {
  LogCapture log;
  ptrmgr& manager = ptrmgr::instance();
  manager.clear();
  EXPECT_EQ(manager.get("unreal.gengine"), nullptr);
  ASSERT_TRUE(manager.load());
  EXPECT_EQ(manager.get("unreal.gengine"), &standin::standin_GEngine);
  EXPECT_TRUE(log.Contains(fmt::format("debug|Pointer: ({:08X}) [Ok!] unreal.gengine",
                                       reinterpret_cast<std::uintptr_t>(&standin::standin_GEngine))));
}

TEST(Ptrmgr, MissingModulesThenFailedScansInKeyOrderInOneBox) {
  const ptrmgr::PointerEntry table[] = {
      {"zeta.module", {"NoSuchModule.dll", "8B0D", 0, 0, 0}},
      {"delta.scan", {"$process", "DEADBEEFFEEDFACE0BADF00D", 0, 0, 0}},
      {"gamma.found", {"$process", "558BEC6AFF68????????64A1000000005083EC54A1????????33C58945F053", 0, 0, 0}},
      {"beta.module", {" Other.dll ,, Missing.dll ", "8B0D", 0, 0, 0}},
      {"alpha.invalid", {"$process", "G1", 0, 0, 1}},
  };
  LogCapture log;
  ptrmgr& manager = ptrmgr::instance();
  manager.clear();
  BoxCloser closer;
  EXPECT_FALSE(manager.load(table, 4));
  EXPECT_TRUE(closer.seen());
  EXPECT_EQ(closer.text(),
            "  - zeta.module\n  - beta.module\n  - alpha.invalid\n  - delta.scan\n");
  EXPECT_EQ(manager.get("gamma.found"), reinterpret_cast<void*>(&standin::standin_ProcessEvent));
  EXPECT_TRUE(log.Contains("error|Pointer: (00000000) [Error!] delta.scan"));
  EXPECT_TRUE(log.Contains("error|Pointer: (00000000) [Error!] alpha.invalid"));
  EXPECT_FALSE(log.Contains("zeta.module"));
}

TEST(Ptrmgr, GetGivesNullForNullUnknownAndUnresolvedKeys) {
  const ptrmgr::PointerEntry table[] = {
      {"unresolved", {"$process", "DEADBEEFFEEDFACE0BADF00D", 0, 0, 0}},
      {"resolved", {"$process", "558BEC6AFF68????????64A1000000005083EC54A1????????33C58945F053", 3, 0, 0}},
  };
  ptrmgr& manager = ptrmgr::instance();
  manager.clear();
  BoxCloser closer;
  EXPECT_FALSE(manager.load(table, 1));
  EXPECT_EQ(closer.text(), "  - unresolved\n");
  EXPECT_EQ(manager.get(nullptr), nullptr);
  EXPECT_EQ(manager.get("never.registered"), nullptr);
  EXPECT_EQ(manager.get("unresolved"), nullptr);
  EXPECT_EQ(manager.get("RESOLVED"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(manager.get("resolved"), reinterpret_cast<const std::uint8_t*>(&standin::standin_ProcessEvent) + 3);
  manager.clear();
  EXPECT_EQ(manager.get("resolved"), nullptr);
}

TEST(Ptrmgr, ModuleListSyntax) {
  const auto exe = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  const auto kernel = reinterpret_cast<std::uintptr_t>(GetModuleHandleA("kernel32.dll"));
  const struct {
    const char* list;
    std::uintptr_t base;  // 0: no module
  } cases[] = {
      {"$process", exe},
      {"$PROCESS", exe},
      {"$Process.exe", exe},
      {"kernel32.dll", kernel},
      {"  kernel32.dll , $process", kernel},
      {"NoSuch.dll,$process", exe},
      {",,NoSuch.dll,,", 0},
      {"NoSuch.dll", 0},
      {"$proces", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const auto image = ptrmgr::find_module(c.list);
    ASSERT_EQ(image.has_value(), c.base != 0);
    if (image) {
      EXPECT_EQ(image->base, c.base);
      EXPECT_GT(image->size, 0u);
    }
  }
}

TEST(Ptrmgr, ScanDerefReadsOnlyInsideTheRange) {
  std::uint8_t bytes[16] = {0x90, 0xA1, 0x78, 0x56, 0x34, 0x12, 0x90, 0x90,
                            0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xA1, 0x44};
  const auto start = reinterpret_cast<std::uintptr_t>(bytes);
  EXPECT_EQ(ptrmgr::scan_deref(start, sizeof bytes, "A1", 1, 0), 0x12345678u);
  // The second match's operand would run past the range.
  EXPECT_EQ(ptrmgr::scan_deref(start, sizeof bytes, "A1", 1, 1), 0u);
  EXPECT_EQ(ptrmgr::scan_deref(start, sizeof bytes, "A1", -8, 0), 0u);
  EXPECT_EQ(ptrmgr::scan_deref(start, sizeof bytes, "C3", 1, 0), 0u);
}

}  // namespace
