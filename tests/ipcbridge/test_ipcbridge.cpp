// The pipe bridge with real pipes and windows: what a launcher writes
// reaches the window thread as events, tasks from other threads run there,
// and the game's own window procedure keeps working around it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/ipcbridge/ipcbridge.h"
#include "ipcbridge/window_pump.h"
#include "standin/launcher/pipe_send.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"

namespace {

using namespace std::chrono_literals;
using tarnivelle::IpcBridge;
using tarnivelle::kIpcNotifyMessage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto kPatience = 60s;  // only a hang runs into this
constexpr DWORD kPatienceMs = 60000;

const std::wstring& PipeName() {
  static const std::wstring name = L"\\\\.\\pipe\\tarnivelle-test-" + std::to_wstring(GetCurrentProcessId());
  return name;
}

// What the game's own procedure saw.
std::vector<UINT>& GameMessages() {
  static std::vector<UINT> messages;
  return messages;
}

LRESULT CALLBACK GameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7 || message == kIpcNotifyMessage) GameMessages().push_back(message);
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK OtherWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(bool visible) {
  static const ATOM atom = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &GameWndProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"IpcBridgeTestWindow";
    return RegisterClassExW(&windowClass);
  }();
  (void)atom;
  return CreateWindowExW(0, L"IpcBridgeTestWindow", L"bridge test", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                         0, 0, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

WNDPROC ProcOf(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)); }

HANDLE Connect(DWORD access = GENERIC_WRITE) {
  return standin::launcher::ConnectPipe(PipeName(), kPatienceMs, access);
}

bool Send(const void* bytes, DWORD size) { return standin::launcher::SendPipeMessage(PipeName(), bytes, size, kPatienceMs); }

bool Send(const std::wstring& text) { return standin::launcher::SendPipeMessage(PipeName(), text, kPatienceMs); }

const std::wstring kSentinel = L"tarnivelle://server/sentinel";

class IpcBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnivelle::eventmgr::instance().initialize();
    subscription_ = tarnivelle::eventmgr::instance().subscribe<tarnivelle::events::ipc_url_received>(
        [this](const tarnivelle::events::ipc_url_received& event) {
          received_.push_back(event.url);
          threads_.push_back(GetCurrentThreadId());
        });
    GameMessages().clear();
    window_ = MakeWindow(true);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    bridge_.Stop();
    if (IsWindow(window_)) DestroyWindow(window_);
    tarnivelle::eventmgr::instance().unsubscribe(subscription_);
  }

  bool PumpUntil(const std::function<bool()>& done) { return tarnivelle::testing::PumpUntil(done, kPatience); }
  // Every message sent before the sentinel has been handled once it arrives.
  std::vector<std::wstring> ReceivedUpToSentinel() {
    EXPECT_TRUE(Send(kSentinel));
    return TakenUpToSentinel();
  }
  // What the window thread takes up to the sentinel, which was sent.
  std::vector<std::wstring> TakenUpToSentinel() {
    EXPECT_TRUE(PumpUntil([&] { return !received_.empty() && received_.back() == kSentinel; }));
    std::vector<std::wstring> before(received_.begin(), received_.end() - (received_.empty() ? 0 : 1));
    received_.clear();
    return before;
  }
  // Sends one URL more than waits for the window thread, which takes none
  // of them yet, then the sentinel, and waits until the pipe has queued them
  // all (by the lines of `log`): the window thread, which TakenUpToSentinel
  // runs, then takes them in one go, and two are dropped. Were the sentinel
  // still on its way, it could drop one more while the window thread takes
  // them, for a drop line of its own.
  void SendOneTooMany(const tarnivelle::testing::LogCapture& log, int number) {
    const auto queued = [&] { return log.count("IPC bridge queued URL from pipe."); };
    const std::size_t before = queued();
    for (std::size_t i = 0; i < kOneTooMany; ++i) {
      ASSERT_TRUE(Send(L"tarnivelle://server/round-" + std::to_wstring(number) + L"-" + std::to_wstring(i)));
    }
    ASSERT_TRUE(Send(kSentinel));
    for (auto waited = 0ms; queued() < before + kOneTooMany + 1 && waited < kPatience; waited += 20ms) Sleep(20);
  }
  static constexpr std::size_t kOneTooMany = IpcBridge::kMaxQueuedUrls + 1;

  IpcBridge bridge_;
  HWND window_ = nullptr;
  std::uint32_t subscription_ = 0;
  std::vector<std::wstring> received_;
  std::vector<DWORD> threads_;
};

std::wstring Units(std::size_t count) {
  std::wstring text = L"tarnivelle://server/";
  text.resize(count, L'a');
  return text;
}

TEST_F(IpcBridgeTest, MessagesAreAcceptedOrDroppedByShapeAndArriveOnTheWindowThread) {
  tarnivelle::testing::LogCapture log;
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  const std::wstring withZero(L"tarnivelle://server/0a\0", 23);
  struct MessageCase {
    const char* name;
    std::string bytes;
    bool accepted;
    std::string dropped;  // the line of a dropped message
  };
  const auto bytesOf = [](const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  };
  const auto notUrl = [](std::size_t bytes) {
    return "IPC bridge dropped a pipe message of " + std::to_string(bytes) + " bytes: not a server URL.";
  };
  const std::string tooLarge = "IPC bridge dropped a pipe message of more than 2046 bytes.";
  const MessageCase cases[] = {
      {"url with a GUID", bytesOf(L"tarnivelle://server/0a1b2c3d-0000-1111-2222-333344445555"), true, ""},
      {"prefix alone", bytesOf(L"tarnivelle://server/"), true, ""},
      {"ends in a zero unit", bytesOf(withZero), true, ""},
      {"2046 bytes", bytesOf(Units(1023)), true, ""},
      {"19 units", bytesOf(L"tarnivelle://server"), false, notUrl(38)},
      {"prefix in other case", bytesOf(L"Tarnivelle://server/x"), false, notUrl(42)},
      {"other prefix", bytesOf(L"https://server/x"), false, notUrl(32)},
      {"odd byte count", bytesOf(L"tarnivelle://server/x") + "y", false,
       "IPC bridge dropped a pipe message of 43 bytes: an odd number of bytes."},
      {"2048 bytes", bytesOf(Units(1024)), false, tooLarge},
      {"3000 bytes", bytesOf(Units(1500)), false, tooLarge},
      {"narrow text", "tarnivelle://server/abcdefghijklmnopqrstuvwxyz", false, notUrl(46)},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto warnings = [&] {
      const auto lines = log.lines();
      return std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.level == spdlog::level::warn; });
    };
    const auto warningsBefore = warnings();
    const std::size_t droppedBefore = c.accepted ? 0 : log.count(c.dropped);
    ASSERT_TRUE(Send(c.bytes.data(), static_cast<DWORD>(c.bytes.size())));
    const auto received = ReceivedUpToSentinel();
    if (c.accepted) {
      const std::wstring expected(reinterpret_cast<const wchar_t*>(c.bytes.data()), c.bytes.size() / 2);
      EXPECT_THAT(received, ElementsAre(expected));
      EXPECT_EQ(warnings(), warningsBefore);
    } else {
      EXPECT_TRUE(received.empty());
      // One line, and only one, says why.
      EXPECT_EQ(log.count(c.dropped), droppedBefore + 1);
      EXPECT_EQ(warnings(), warningsBefore + 1);
    }
  }
  for (const DWORD thread : threads_) EXPECT_EQ(thread, GetCurrentThreadId());
  EXPECT_THAT(GameMessages(), ::testing::Not(::testing::Contains(kIpcNotifyMessage)));
}

// The program's clock passes a second at every reading: the lines that read
// it (a queued URL's, a notice's) never wait here.
const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);

// The time the pacing of the bridge's lines reads, set by the test.
std::atomic<long long> fakeMilliseconds{0};
std::chrono::steady_clock::time_point FakeNow() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fakeMilliseconds.load()));
}

// The URLs that the lines among `texts` count as dropped for newer ones.
std::size_t DroppedUrlsCounted(const std::vector<std::string>& texts) {
  std::size_t dropped = 0;
  for (const std::string& text : texts) {
    unsigned count = 0;
    if (std::sscanf(text.c_str(), "IPC bridge dropped %u older URLs", &count) == 1) dropped += count;
  }
  return dropped;
}

// A launcher's burst, taken as it comes: each URL arrives once and in order,
// the newest always; what a busy window thread left behind (only the newest
// few wait for it) is counted by the drop lines, so none goes unaccounted.
TEST_F(IpcBridgeTest, ABurstArrivesInOrderAndWhatIsDroppedIsCounted) {
  tarnivelle::testing::LogCapture log;
  IpcBridge bridge(&tarnivelle::testing::PacingClock::Now);  // no line waits
  ASSERT_TRUE(bridge.Start(PipeName(), &GameWndProc));
  std::vector<std::wstring> sent;
  for (int i = 0; i < 100; ++i) sent.push_back(L"tarnivelle://server/burst-" + std::to_wstring(i));
  std::atomic<int> failures{0};
  std::thread launcher([&] {
    for (const auto& url : sent) {
      if (!Send(url)) ++failures;
    }
  });
  const bool last = PumpUntil([&] { return (!received_.empty() && received_.back() == sent.back()) || failures > 0; });
  launcher.join();
  EXPECT_TRUE(last);
  EXPECT_EQ(failures, 0);
  auto next = sent.begin();
  for (const auto& url : received_) {
    next = std::find(next, sent.end(), url);
    ASSERT_NE(next, sent.end()) << "out of order or repeated";
    ++next;
  }
  const std::size_t dropped = DroppedUrlsCounted(log.texts());
  EXPECT_EQ(received_.size() + dropped, sent.size());
}

// A newer join supersedes an older one: while the window thread is busy,
// only the newest URLs wait for it, and one line counts the older ones.
TEST_F(IpcBridgeTest, WhileTheWindowThreadIsBusyOnlyTheNewestUrlsWait) {
  tarnivelle::testing::LogCapture log;
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  constexpr std::size_t kSent = 30;
  std::vector<std::wstring> sent;
  // This thread is the window thread: nothing is taken while it sends.
  for (std::size_t i = 0; i < kSent; ++i) {
    sent.push_back(L"tarnivelle://server/held-" + std::to_wstring(i));
    ASSERT_TRUE(Send(sent.back()));
  }
  const auto queued = [&] { return log.count("IPC bridge queued URL from pipe."); };
  for (auto waited = 0ms; queued() < kSent && waited < kPatience; waited += 20ms) Sleep(20);
  ASSERT_EQ(queued(), kSent);
  EXPECT_TRUE(PumpUntil([&] { return !received_.empty() && received_.back() == sent.back(); }));
  EXPECT_THAT(received_, ElementsAreArray(sent.end() - IpcBridge::kMaxQueuedUrls, sent.end()));
  EXPECT_EQ(log.count("IPC bridge dropped " + std::to_string(kSent - IpcBridge::kMaxQueuedUrls) +
                      " older URLs from the pipe while the window thread was busy; the newest " +
                      std::to_string(IpcBridge::kMaxQueuedUrls) + " are kept."),
            1u);
  received_.clear();
  EXPECT_TRUE(ReceivedUpToSentinel().empty());
}

// The lines that count URLs dropped for newer ones are paced too: while
// they are held back, the count goes on, so no URL goes uncounted.
TEST_F(IpcBridgeTest, LinesCountingDroppedUrlsArePacedAndLoseNoCount) {
  tarnivelle::testing::LogCapture log;
  IpcBridge paced(&FakeNow);
  ASSERT_TRUE(paced.Start(PipeName(), &GameWndProc));
  const auto dropLines = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : log.texts()) {
      if (line.rfind("IPC bridge dropped ", 0) == 0 && line.find(" older URLs") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  // One URL more than waits for the window thread, which runs after them
  // and the sentinel.
  std::size_t dropped = 0;
  const auto round = [&](int number) {
    SendOneTooMany(log, number);
    dropped += kOneTooMany - TakenUpToSentinel().size();
  };
  for (std::size_t i = 0; i < IpcBridge::kLinesAtOnce + 2; ++i) round(static_cast<int>(i));
  EXPECT_EQ(dropLines().size(), IpcBridge::kLinesAtOnce);
  fakeMilliseconds += 1000;
  round(100);
  const auto lines = dropLines();
  ASSERT_EQ(lines.size(), IpcBridge::kLinesAtOnce + 1);
  EXPECT_THAT(lines.back(), ::testing::EndsWith(" (2 more held back since the last such line.)"));
  EXPECT_EQ(DroppedUrlsCounted(lines), dropped);
}

// A line the logger filters out takes no place among the bridge's lines:
// URLs dropped for newer ones while warnings are filtered out leave the
// error line after them its place among the first written at once.
TEST_F(IpcBridgeTest, DropLinesTheLoggerFiltersOutTakeNoPlaceOfOtherLines) {
  tarnivelle::testing::LogCapture log;
  IpcBridge paced(&FakeNow);
  ASSERT_TRUE(paced.Start(PipeName(), &GameWndProc));
  const auto level = [](spdlog::level::level_enum level) { spdlog::default_logger_raw()->set_level(level); };
  for (std::size_t i = 0; i < IpcBridge::kLinesAtOnce + 2; ++i) {
    SendOneTooMany(log, static_cast<int>(i));
    level(spdlog::level::err);
    TakenUpToSentinel();
    level(spdlog::level::trace);
  }
  level(spdlog::level::err);
  int ran = 0;
  paced.Post([] { throw std::runtime_error("after the drops"); });
  paced.Post([&] { ++ran; });
  EXPECT_TRUE(PumpUntil([&] { return ran == 1; }));
  level(spdlog::level::trace);
  EXPECT_EQ(log.count_containing(" older URLs"), 0u);
  EXPECT_EQ(log.count("IPC bridge: a posted task threw: after the drops"), 1u);
}

// A posted task that throws is a line of its own, its text quoted escaped,
// and paced: what throws may come from outside (a backend's answer).
TEST_F(IpcBridgeTest, ThrowingTasksAreLinesOfTheirOwnEscapedAndPaced) {
  tarnivelle::testing::LogCapture log;
  IpcBridge paced(&FakeNow);
  ASSERT_TRUE(paced.Start(PipeName(), &GameWndProc));
  constexpr std::size_t kThrowing = IpcBridge::kLinesAtOnce + 2;
  int ran = 0;
  for (std::size_t i = 0; i < kThrowing; ++i) {
    paced.Post([] { throw std::runtime_error("forged\nline\xE2\x80\xA8"); });
  }
  paced.Post([&] { ++ran; });
  EXPECT_TRUE(PumpUntil([&] { return ran == 1; }));
  EXPECT_EQ(log.count("IPC bridge: a posted task threw: forged\\nline\\u2028"), IpcBridge::kLinesAtOnce);
  paced.Stop();
  EXPECT_EQ(log.count("IPC bridge held back 2 more lines since the last such line."), 1u);
}

// A flood of messages that are dropped writes the first few lines at once,
// then at most one a second, which counts the ones held back before it; a
// count still held back is written when the bridge stops.
TEST_F(IpcBridgeTest, AFloodOfDroppedMessagesIsLoggedTheFirstFewThenOnceASecond) {
  tarnivelle::testing::LogCapture log;
  IpcBridge paced(&FakeNow);
  ASSERT_TRUE(paced.Start(PipeName(), &GameWndProc));
  const auto flood = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(Send(L"https://flood/" + std::to_wstring(i % 10)));
    EXPECT_TRUE(ReceivedUpToSentinel().empty());  // every one of them handled by now
  };
  const auto dropLines = [&] { return log.count_containing("IPC bridge dropped a pipe message of "); };
  constexpr std::size_t kFlood = 25;
  flood(kFlood);
  EXPECT_EQ(dropLines(), IpcBridge::kLinesAtOnce);

  fakeMilliseconds += 1000;
  flood(1);
  EXPECT_EQ(dropLines(), IpcBridge::kLinesAtOnce + 1);
  EXPECT_EQ(log.count("IPC bridge dropped a pipe message of 30 bytes: not a server URL. (" +
                      std::to_string(kFlood - IpcBridge::kLinesAtOnce) + " more held back since the last such line.)"),
            1u);

  fakeMilliseconds += 999;
  flood(3);
  EXPECT_EQ(dropLines(), IpcBridge::kLinesAtOnce + 1);
  paced.Stop();
  EXPECT_EQ(log.count("IPC bridge held back 3 more lines since the last such line."), 1u);
}

// A launcher writes at once: a client that connects and writes nothing is
// cut off after a few seconds. With every instance of the pipe held by such
// clients, the launcher gets in once they are cut off.
TEST_F(IpcBridgeTest, WithEveryInstanceHeldByIdleClientsALauncherGetsInAfterTheCutOff) {
  tarnivelle::testing::LogCapture log;
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  std::vector<HANDLE> idle;
  for (std::size_t i = 0; i < IpcBridge::kPipeInstances; ++i) idle.push_back(Connect());
  EXPECT_THAT(idle, ::testing::Not(::testing::Contains(INVALID_HANDLE_VALUE)));
  EXPECT_TRUE(Send(L"tarnivelle://server/behind-the-idle-ones"));
  EXPECT_TRUE(PumpUntil([&] { return !received_.empty(); }));
  EXPECT_THAT(received_, ElementsAre(L"tarnivelle://server/behind-the-idle-ones"));
  EXPECT_GE(log.count("IPC bridge: a pipe client wrote nothing within 5 s; disconnected."), 1u);
  for (HANDLE client : idle) CloseHandle(client);
}

// A client that connected and has not been cut off yet.
bool StillConnected(HANDLE client) {
  DWORD state = 0;
  return GetNamedPipeHandleStateW(client, &state, nullptr, nullptr, nullptr, nullptr, 0) != FALSE;
}

// Clients that connect and write nothing, each in a thread of its own until
// the bridge cuts it off.
class IdleClients {
 public:
  explicit IdleClients(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        HANDLE client = Connect(GENERIC_WRITE | FILE_READ_ATTRIBUTES);
        if (client == INVALID_HANDLE_VALUE) {
          ++failed_;
          return;
        }
        while (StillConnected(client) && !done_) Sleep(20);
        if (!done_) ++cutOff_;
        CloseHandle(client);
      });
    }
  }
  ~IdleClients() {
    done_ = true;
    for (auto& thread : threads_) thread.join();
  }
  std::size_t cutOff() const { return cutOff_; }
  std::size_t failed() const { return failed_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> cutOff_{0};
  std::atomic<std::size_t> failed_{0};
  std::vector<std::thread> threads_;
};

// Clients that write nothing are each cut off with a line; those lines are
// paced as every line of the pipe that outside input causes is.
TEST_F(IpcBridgeTest, IdleClientsAreCutOffWithTheirLinesPaced) {
  tarnivelle::testing::LogCapture log;
  IpcBridge paced(&FakeNow);
  ASSERT_TRUE(paced.Start(PipeName(), &GameWndProc));
  constexpr std::size_t kIdle = IpcBridge::kLinesAtOnce + 2;
  {
    IdleClients idle(kIdle);
    for (auto waited = 0ms; idle.cutOff() + idle.failed() < kIdle && waited < 4 * kPatience; waited += 20ms) Sleep(20);
    EXPECT_EQ(idle.cutOff(), kIdle);
  }
  const std::string line = "IPC bridge: a pipe client wrote nothing within 5 s; disconnected.";
  EXPECT_EQ(log.count(line), IpcBridge::kLinesAtOnce);
  // The pipe still serves, and the next line counts those held back.
  fakeMilliseconds += 1000;
  ASSERT_TRUE(Send(L"https://after-the-idle-ones"));
  EXPECT_TRUE(ReceivedUpToSentinel().empty());
  EXPECT_EQ(log.count("IPC bridge dropped a pipe message of 54 bytes: not a server URL. (2 more held back since "
                      "the last such line.)"),
            1u);
}

// A launcher's write that knows whether the bridge read it: the flush
// returns once the server has read the message, and fails when the server
// disconnected first (it may fail after a read, too: the caller writes
// again, and the bridge takes the message twice).
bool SendRead(const std::wstring& text) {
  HANDLE pipe = Connect();
  if (pipe == INVALID_HANDLE_VALUE) return false;
  const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD written = 0;
  const bool read = WriteFile(pipe, text.data(), size, &written, nullptr) && written == size && FlushFileBuffers(pipe);
  CloseHandle(pipe);
  return read;
}

// Launchers that connect and write all at once, with a cut-off of a
// millisecond: most reads complete as their client is being cut off, and
// each of those messages arrives; a launcher whose message was not read
// writes it again. What is missing is only what newer URLs superseded while
// the window thread was busy, which the drop lines count (no line waits: on
// a loaded machine there are more than a burst of them). A client that
// writes nothing is cut off by the short cut-off, which its line names.
TEST_F(IpcBridgeTest, UnderAShortCutOffEveryMessageReadArrives) {
  tarnivelle::testing::LogCapture log;
  IpcBridge hurried(&tarnivelle::testing::PacingClock::Now, 1ms);
  ASSERT_TRUE(hurried.Start(PipeName(), &GameWndProc));
  HANDLE idle = Connect(GENERIC_WRITE | FILE_READ_ATTRIBUTES);
  ASSERT_NE(idle, INVALID_HANDLE_VALUE);
  constexpr int kLaunchers = 7;
  constexpr int kEach = 40;
  std::atomic<int> retries{0};
  std::atomic<int> failures{0};
  std::atomic<int> done{0};
  std::vector<std::wstring> sent;
  for (int l = 0; l < kLaunchers; ++l) {
    for (int i = 0; i < kEach; ++i) sent.push_back(L"tarnivelle://server/l" + std::to_wstring(l) + L"-" + std::to_wstring(i));
  }
  std::vector<std::thread> launchers;
  for (int l = 0; l < kLaunchers; ++l) {
    launchers.emplace_back([&, l] {
      for (int i = 0; i < kEach; ++i) {
        const std::wstring& url = sent[static_cast<std::size_t>(l * kEach + i)];
        const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
        while (!SendRead(url)) {
          ++retries;
          if (GetTickCount64() > deadline) {
            ++failures;
            break;
          }
        }
      }
      ++done;
    });
  }
  EXPECT_TRUE(PumpUntil([&] { return done == kLaunchers; }));
  for (auto& launcher : launchers) launcher.join();
  EXPECT_EQ(failures, 0);
  // The pipe's thread has served hundreds of messages since the idle client
  // came first, each turn looking for clients past their cut-off.
  EXPECT_FALSE(StillConnected(idle)) << "the short cut-off did not take effect";
  CloseHandle(idle);
  while (!SendRead(kSentinel)) {
  }
  ASSERT_TRUE(PumpUntil([&] { return !received_.empty() && received_.back() == kSentinel; }));
  const std::size_t dropped = DroppedUrlsCounted(log.texts());
  std::vector<std::wstring> received = received_;
  std::sort(received.begin(), received.end());
  received.erase(std::unique(received.begin(), received.end()), received.end());
  std::printf("  %zu URLs, %d written again, %zu superseded\n", sent.size(), retries.load(), dropped);
  std::size_t missing = 0;
  for (const auto& url : sent) missing += std::binary_search(received.begin(), received.end(), url) ? 0 : 1;
  EXPECT_LE(missing, dropped);
  EXPECT_GE(log.count_containing("IPC bridge: a pipe client wrote nothing within 0.001 s; disconnected."), 1u);
  EXPECT_EQ(log.count_containing("within 5 s"), 0u);
}

// A launcher gets in while clients that connected and wrote nothing still
// hold their connections, however long they would be let stay: a few broken
// or hostile clients cannot keep it out by taking turns.
TEST_F(IpcBridgeTest, AFewIdleClientsDoNotKeepALauncherOut) {
  tarnivelle::testing::LogCapture log;
  // Nobody is cut off while the test runs: the launcher does not get in by
  // the cut-off.
  IpcBridge patient(&std::chrono::steady_clock::now, 4 * kPatience);
  ASSERT_TRUE(patient.Start(PipeName(), &GameWndProc));
  constexpr int kIdle = 6;
  std::vector<HANDLE> idle;
  for (int i = 0; i < kIdle; ++i) {
    // An idle client takes what is free, and waits for nothing else.
    idle.push_back(standin::launcher::ConnectPipe(PipeName(), 1000, GENERIC_WRITE | FILE_READ_ATTRIBUTES));
  }
  const std::wstring url = L"tarnivelle://server/past-the-idle-ones";
  EXPECT_TRUE(Send(url));
  EXPECT_TRUE(PumpUntil([&] { return !received_.empty(); }));
  EXPECT_THAT(received_, ElementsAre(url));
  for (HANDLE client : idle) {
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    if (client == INVALID_HANDLE_VALUE) continue;
    EXPECT_TRUE(StillConnected(client));
    CloseHandle(client);
  }
  EXPECT_EQ(log.count_containing("wrote nothing"), 0u);
}

TEST_F(IpcBridgeTest, ThePipeBelongsToTheCurrentUserAlone) {
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  HANDLE pipe = Connect(GENERIC_WRITE | READ_CONTROL);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            ERROR_SUCCESS);
  CloseHandle(pipe);
  ASSERT_NE(dacl, nullptr) << "a null DACL lets everyone in";

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::uint8_t buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;

  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user));
  LocalFree(descriptor);
}

TEST_F(IpcBridgeTest, StartSucceedsOnlyWithThePipeServed) {
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  EXPECT_TRUE(bridge_.Start(PipeName(), &GameWndProc));  // already running
  // Another server of the same name is refused: the first one holds it.
  IpcBridge rival;
  EXPECT_FALSE(rival.Start(PipeName(), &GameWndProc));
  // The first one still serves.
  EXPECT_TRUE(ReceivedUpToSentinel().empty());
  // And a bridge can start again after it stopped.
  bridge_.Stop();
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  EXPECT_TRUE(ReceivedUpToSentinel().empty());
}

TEST_F(IpcBridgeTest, StopReturnsWithAClientConnectedAndDropsWhatIsQueued) {
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  HANDLE idle = Connect();
  ASSERT_NE(idle, INVALID_HANDLE_VALUE);
  int ran = 0;
  bridge_.Post([&] { ++ran; });  // queued, notification not yet handled
  bridge_.Stop();
  CloseHandle(idle);
  EXPECT_EQ(ProcOf(window_), &GameWndProc);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(ran, 0);
  bridge_.Post([&] { ++ran; });
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(ran, 0);
}

TEST_F(IpcBridgeTest, TasksRunOnTheWindowThreadInOrderAndSurviveAThrowingOne) {
  tarnivelle::testing::LogCapture log;
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  std::vector<std::string> ran;
  DWORD taskThread = 0;
  bridge_.Post(nullptr);  // ignored
  std::thread poster([&] {
    bridge_.Post([&] {
      ran.push_back("first");
      taskThread = GetCurrentThreadId();
      bridge_.Post([&] { ran.push_back("posted by a task"); });
    });
    bridge_.Post([] { throw std::runtime_error("task failure"); });
    bridge_.Post([&] { ran.push_back("after the throw"); });
  });
  poster.join();
  EXPECT_TRUE(PumpUntil([&] { return ran.size() >= 3; }));
  // A task posted by a task joins the end of the queue and runs in the same
  // pass.
  EXPECT_THAT(ran, ElementsAre("first", "after the throw", "posted by a task"));
  EXPECT_EQ(taskThread, GetCurrentThreadId());
  EXPECT_EQ(log.count("IPC bridge: a posted task threw: task failure"), 1u);
  // The game's own procedure still gets its messages.
  SendMessageW(window_, WM_USER + 7, 0, 0);
  EXPECT_THAT(GameMessages(), ElementsAre(WM_USER + 7));
}

TEST_F(IpcBridgeTest, WindowProceduresAreTakenAndGivenBack) {
  HWND hidden = MakeWindow(false);
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  EXPECT_EQ(ProcOf(window_), &IpcBridge::WndProcHook);
  EXPECT_EQ(ProcOf(hidden), &GameWndProc);  // invisible windows are not taken

  // A window made later is attached by the enumeration.
  HWND later = MakeWindow(true);
  IpcBridge::AttachContext context{GetCurrentProcessId(), &bridge_, 0};
  EnumWindows(&IpcBridge::AttachToWindow, reinterpret_cast<LPARAM>(&context));
  EXPECT_EQ(context.attached, 2u);
  EXPECT_EQ(ProcOf(later), &IpcBridge::WndProcHook);

  // The engine resets one: the next notification takes it again. Another
  // component subclasses the other on top of us: it is left alone.
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&GameWndProc));
  SetWindowLongPtrW(later, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OtherWndProc));
  int ran = 0;
  bridge_.Post([&] { ++ran; });
  EXPECT_TRUE(PumpUntil([&] { return ran == 1; }));
  EXPECT_EQ(ProcOf(window_), &IpcBridge::WndProcHook);
  EXPECT_EQ(ProcOf(later), &OtherWndProc);

  // Messages other than the notification pass to the game's procedure.
  SendMessageW(window_, WM_USER + 7, 0, 0);
  EXPECT_THAT(GameMessages(), ElementsAre(WM_USER + 7));

  bridge_.Stop();
  EXPECT_EQ(ProcOf(window_), &GameWndProc);
  EXPECT_EQ(ProcOf(later), &OtherWndProc);
  DestroyWindow(later);
  DestroyWindow(hidden);
}

TEST_F(IpcBridgeTest, ADestroyedWindowLeavesTheBridgeAndUrlsWaitForAWindow) {
  tarnivelle::testing::LogCapture log;
  ASSERT_TRUE(bridge_.Start(PipeName(), &GameWndProc));
  DestroyWindow(window_);
  ASSERT_TRUE(Send(L"tarnivelle://server/waiting"));
  // With no window left the URL stays queued.
  PumpUntil([&] { return log.count("IPC bridge has no notify windows attached.") > 0; });
  EXPECT_TRUE(received_.empty());

  window_ = MakeWindow(true);
  IpcBridge::AttachContext context{GetCurrentProcessId(), &bridge_, 0};
  EnumWindows(&IpcBridge::AttachToWindow, reinterpret_cast<LPARAM>(&context));
  EXPECT_THAT(ReceivedUpToSentinel(), ElementsAre(L"tarnivelle://server/waiting"));
}

// Each URL that finds no window to take it gets a line, paced as the other
// lines that outside input causes.
TEST_F(IpcBridgeTest, LinesForUrlsWithoutAWindowArePaced) {
  tarnivelle::testing::LogCapture log;
  IpcBridge paced(&FakeNow);
  ASSERT_TRUE(paced.Start(PipeName(), &GameWndProc));
  DestroyWindow(window_);
  constexpr std::size_t kSent = IpcBridge::kLinesAtOnce + 2;
  for (std::size_t i = 0; i < kSent; ++i) ASSERT_TRUE(Send(L"tarnivelle://server/no-window-" + std::to_wstring(i)));
  const auto queued = [&] { return log.count("IPC bridge queued URL from pipe."); };
  for (auto waited = 0ms; queued() < kSent && waited < kPatience; waited += 20ms) Sleep(20);
  ASSERT_EQ(queued(), kSent);
  paced.Stop();  // the pipe's thread has handled every URL
  EXPECT_EQ(log.count("IPC bridge has no notify windows attached."), IpcBridge::kLinesAtOnce);
  EXPECT_EQ(log.count("IPC bridge held back 2 more lines since the last such line."), 1u);
}

TEST_F(IpcBridgeTest, ANotificationOnAWindowWithoutBridgeIsPassedOn) {
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IpcBridge::WndProcHook));
  // No previous procedure is known: the default one answers.
  EXPECT_EQ(SendMessageW(window_, kIpcNotifyMessage, 0, 0), 0);
  EXPECT_TRUE(GameMessages().empty());
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&GameWndProc));
}

}  // namespace
