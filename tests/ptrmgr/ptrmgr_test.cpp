#include "core/ptrmgr/ptrmgr.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "standin/engine.h"
#include "standin/pyxtar.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace {

using tarnivelle::ptrmgr;
namespace ptr = tarnivelle::ptr;
using tarnivelle::testing::LogCapture;

constexpr const char* kBoxTitle = "Error :: Failed to find required pointers!";

// Waits for the error box, reads its text, runs `while_open` (if any) and
// presses the box's OK button, as a user would.
class BoxCloser {
 public:
  explicit BoxCloser(std::function<void()> while_open = {})
      : while_open_(std::move(while_open)), thread_([this] { Run(); }) {}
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
          if (while_open_) while_open_();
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

  std::function<void()> while_open_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
  std::string text_;
  HWND ok_ = nullptr;
  std::thread thread_;
};

const void* Address(ptr::Key key) { return ptrmgr::instance().get<const void*>(key); }

constexpr const char* kProcessEventPattern = "558BEC6AFF68????????64A1000000005083EC54A1????????33C58945F053";

TEST(Ptrmgr, TableHoldsEveryKeyOnce) {
  std::set<std::string> keys;
  for (const ptrmgr::PointerEntry& entry : ptrmgr::table()) {
    EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
    EXPECT_LE(entry.definition.dereference, 1u) << entry.key;
  }
  EXPECT_EQ(keys.size(), ptrmgr::table().size());
}

// Each generated key names the row of its text, and text finds that key.
TEST(Ptrmgr, KeysNameTheirRows) {
  for (std::size_t row = 0; row < ptrmgr::table().size(); ++row) {
    EXPECT_EQ(ptrmgr::find_key(ptrmgr::table()[row].key), static_cast<ptr::Key>(row)) << ptrmgr::table()[row].key;
  }
  const struct {
    ptr::Key key;
    const char* text;
  } cases[] = {
      {ptr::unreal_fname_names, "unreal.fname.names"},
      {ptr::unreal_apprealloc, "unreal.apprealloc"},
      {ptr::unreal_uobject_processevent, "unreal.uobject.processevent"},
      {ptr::unreal_uobject_processinternal, "unreal.uobject.processinternal"},
      {ptr::vantor_vtbl_uonlinesubsystempyxtar, "vantor.vtbl.uonlinesubsystempyxtar"},
      {ptr::vantor_pyxtar_api_pyxtarcorebase_getpyxtaruri, "vantor.pyxtar.api.pyxtarcorebase.getpyxtaruri"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ptrmgr::table()[ptr::row(c.key)].key, c.text);
  }
  EXPECT_EQ(ptr::kRowCount, ptrmgr::table().size());
  for (const char* unknown : {"", "unreal", "UNREAL.GENGINE", "unreal.gengine ", "unreal_gengine"}) {
    EXPECT_FALSE(ptrmgr::find_key(unknown).has_value()) << unknown;
  }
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
    for (std::size_t row = 0; row < ptrmgr::table().size(); ++row) {
      const char* key = ptrmgr::table()[row].key;
      const void* expected = standin::ExpectedAddress(key);
      ASSERT_NE(expected, nullptr) << key;
      EXPECT_EQ(Address(static_cast<ptr::Key>(row)), expected) << key;
      EXPECT_EQ(manager.get(key), expected) << key;
    }
  }
  // The engine functions and globals the library reads, typed as it reads them.
  ptrmgr& manager = ptrmgr::instance();
  EXPECT_EQ(manager.get<decltype(&standin::standin_ProcessEvent)>(ptr::unreal_uobject_processevent),
            &standin::standin_ProcessEvent);
  EXPECT_EQ(manager.get<decltype(&standin::standin_appFree)>(ptr::unreal_appfree), &standin::standin_appFree);
  EXPECT_EQ(manager.get<decltype(&standin::standin_GNames)>(ptr::unreal_fname_names), &standin::standin_GNames);
  EXPECT_EQ(manager.get<decltype(&standin::standin_GObjObjects)>(ptr::unreal_uobject_gobjobjects),
            &standin::standin_GObjObjects);
  EXPECT_EQ(manager.get<std::int32_t*>(ptr::unreal_gengineversion), &standin::standin_GEngineVersion);
  EXPECT_EQ(Address(ptr::vantor_pyxtar_api_token), PyxtarStandin_Token());
}

TEST(Ptrmgr, DefaultLoadUsesTheProductTable) {
  LogCapture log;
  ptrmgr& manager = ptrmgr::instance();
  manager.clear();
  EXPECT_EQ(Address(ptr::unreal_gengine), nullptr);
  ASSERT_TRUE(manager.load());
  EXPECT_EQ(Address(ptr::unreal_gengine), &standin::standin_GEngine);
  EXPECT_TRUE(log.contains_at(spdlog::level::debug, fmt::format("Pointer: ({:08X}) [Ok!] unreal.gengine",
                                       reinterpret_cast<std::uintptr_t>(&standin::standin_GEngine))));
}

TEST(Ptrmgr, MissingModulesThenFailedScansInKeyOrderInOneBox) {
  const ptrmgr::PointerEntry table[] = {
      {"vantor.pyxtar.api.token", {"NoSuchModule.dll", "8B0D", 0, 0, 0}},
      {"unreal.gworld", {"$process", "DEADBEEFFEEDFACE0BADF00D", 0, 0, 0}},
      {"unreal.uobject.processevent", {"$process", kProcessEventPattern, 0, 0, 0}},
      {"unreal.gengine", {" Other.dll ,, Missing.dll ", "8B0D", 0, 0, 0}},
      {"not.a.key", {"$process", kProcessEventPattern, 0, 0, 0}},
      {"app.getscriptpackagenames", {"$process", "G1", 0, 0, 1}},
  };
  LogCapture log;
  ptrmgr& manager = ptrmgr::instance();
  manager.clear();
  BoxCloser closer;
  EXPECT_FALSE(manager.load(table, 4));
  EXPECT_TRUE(closer.seen());
  EXPECT_EQ(closer.text(),
            "  - vantor.pyxtar.api.token\n  - unreal.gengine\n  - not.a.key\n"
            "  - app.getscriptpackagenames\n  - unreal.gworld\n");
  EXPECT_EQ(Address(ptr::unreal_uobject_processevent), reinterpret_cast<void*>(&standin::standin_ProcessEvent));
  // Every row in the box has its error line, whatever kept it from resolving.
  for (const char* line : {
           "Pointer: (00000000) [Error!] vantor.pyxtar.api.token (no module of \"NoSuchModule.dll\" is loaded)",
           "Pointer: (00000000) [Error!] unreal.gengine (no module of \" Other.dll ,, Missing.dll \" is loaded)",
           "Pointer: (00000000) [Error!] not.a.key (not a key of the address table)",
           "Pointer: (00000000) [Error!] app.getscriptpackagenames",
           "Pointer: (00000000) [Error!] unreal.gworld",
       }) {
    EXPECT_TRUE(log.contains_at(spdlog::level::err, line)) << line;
  }
}

// The game without its online-service library: both of its rows are missing,
// in the box and in the log, and every other row still resolves.
std::optional<ptrmgr::ModuleImage> WithoutServiceLibrary(std::string_view modules) {
  if (modules.find("Pyxtar") != std::string_view::npos) return std::nullopt;
  return ptrmgr::find_module(modules);
}

TEST(Ptrmgr, WithoutTheServiceLibraryItsRowsAreListedAndLogged) {
  LogCapture log;
  ptrmgr& manager = ptrmgr::instance();
  manager.clear();
  BoxCloser closer;
  EXPECT_FALSE(manager.load(ptrmgr::table(), 4, &WithoutServiceLibrary));
  EXPECT_EQ(closer.text(), "  - vantor.pyxtar.api.token\n  - vantor.pyxtar.api.pyxtarcorebase.getpyxtaruri\n");
  for (const char* key : {"vantor.pyxtar.api.token", "vantor.pyxtar.api.pyxtarcorebase.getpyxtaruri"}) {
    EXPECT_TRUE(log.contains_at(spdlog::level::err, fmt::format(
        "Pointer: (00000000) [Error!] {} (no module of \"Pyxtar.Sdk.Cpp.Win32.Client.dll\" is loaded)", key)))
        << key;
    EXPECT_EQ(manager.get(key), nullptr) << key;
  }
  EXPECT_EQ(Address(ptr::unreal_gengine), &standin::standin_GEngine);
  EXPECT_EQ(Address(ptr::vantor_fracturelog_jumpto), standin::ExpectedAddress("vantor.fracturelog.jumpto"));
}

// One row that does not resolve, and one that resolves three bytes into
// ProcessEvent.
constexpr ptrmgr::PointerEntry kOneUnresolvedOneResolved[] = {
    {"unreal.gworld", {"$process", "DEADBEEFFEEDFACE0BADF00D", 0, 0, 0}},
    {"unreal.uobject.processevent", {"$process", kProcessEventPattern, 3, 0, 0}},
};
const void* ThreeBytesIntoProcessEvent() {
  return reinterpret_cast<const std::uint8_t*>(&standin::standin_ProcessEvent) + 3;
}

TEST(Ptrmgr, GetGivesNullForNullUnknownAndUnresolvedKeys) {
  ptrmgr& manager = ptrmgr::instance();
  manager.clear();
  BoxCloser closer;
  EXPECT_FALSE(manager.load(kOneUnresolvedOneResolved, 1));
  EXPECT_EQ(closer.text(), "  - unreal.gworld\n");
  const void* resolved = ThreeBytesIntoProcessEvent();
  EXPECT_EQ(Address(ptr::unreal_gworld), nullptr);
  EXPECT_EQ(Address(ptr::unreal_uobject_processevent), resolved);
  EXPECT_EQ(Address(ptr::unreal_gengine), nullptr);  // not in the table loaded
  EXPECT_EQ(manager.get(nullptr), nullptr);
  EXPECT_EQ(manager.get("never.registered"), nullptr);
  EXPECT_EQ(manager.get("unreal.gworld"), nullptr);
  EXPECT_EQ(manager.get("UNREAL.UOBJECT.PROCESSEVENT"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(manager.get("unreal.uobject.processevent"), resolved);
  manager.clear();
  EXPECT_EQ(Address(ptr::unreal_uobject_processevent), nullptr);
  EXPECT_EQ(manager.get("unreal.uobject.processevent"), nullptr);
}

// A read does not wait for a load in progress: here the load holds its lock
// while its box is open, and another thread reads a row it already stored.
TEST(Ptrmgr, GetDoesNotWaitForALoadInProgress) {
  ptrmgr& manager = ptrmgr::instance();
  manager.clear();
  std::future<const void*> read;
  bool answered = false;
  {
    BoxCloser closer([&] {
      read = std::async(std::launch::async, [] { return Address(ptr::unreal_uobject_processevent); });
      // A read that waits for the load would wait for the box.
      answered = read.wait_for(tarnivelle::testing::kPatience) == std::future_status::ready;
    });
    EXPECT_FALSE(manager.load(kOneUnresolvedOneResolved, 1));
    EXPECT_TRUE(closer.seen());
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(read.get(), ThreeBytesIntoProcessEvent());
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
