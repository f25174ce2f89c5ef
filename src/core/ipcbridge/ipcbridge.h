#pragma once
// The one way into the game thread for work that starts elsewhere.
//
// A worker serves a named pipe: a launcher connects, writes one UTF-16
// message holding a join URL and disconnects; messages that begin with
// "tarnivelle://server/" are queued. The bridge replaces the window
// procedure of the process's visible top-level windows and posts
// kIpcNotifyMessage to them; on that message, on the window thread, it
// publishes each queued URL as events::ipc_url_received and then runs the
// tasks other threads handed in through Post.
//
// The pipe admits the current user only and refuses remote clients. A client
// that connects and writes nothing is cut off after a few seconds, so it
// cannot keep the launchers out. A newer join supersedes an older one, so
// only the newest few URLs wait for the window thread, with one line
// counting the older ones dropped. Dropped messages get a line each, the
// first few at once, then at most one a second with a count.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "core/ipcbridge/line_rate.h"

namespace tarnivelle {

inline constexpr UINT kIpcNotifyMessage = WM_APP + 0x484;

class IpcBridge {
 public:
  // What the enumeration of top-level windows hands AttachToWindow.
  struct AttachContext {
    std::uint32_t processId;
    IpcBridge* bridge;
    std::uint32_t attached;
  };

  using Clock = std::chrono::steady_clock::time_point (*)();

  // URLs that wait for the window thread: the newest ones.
  static constexpr std::size_t kMaxQueuedUrls = 8;
  // Lines for dropped messages written at once, before one a second.
  static constexpr std::size_t kDropLinesAtOnce = 10;

  // `clock` paces the lines for dropped messages.
  explicit IpcBridge(Clock clock = &std::chrono::steady_clock::now) : clock_(clock) {}
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;
  ~IpcBridge();

  // True once the worker runs and the pipe exists (also when it already
  // ran); false when the stop event, the worker or the pipe cannot be made,
  // for example when another process serves the same name.
  bool Start(const std::wstring& pipeName, WNDPROC engineWndProc);
  // Ends the worker, restores the window procedures and drops whatever is
  // still queued. Safe when never started or already stopped.
  void Stop();
  // Queues a task for the window thread; any thread. Dropped after Stop.
  void Post(std::function<void()> task);
  // Posts kIpcNotifyMessage to every window of this bridge that still exists.
  void PostNotify();

  // Callback of EnumWindows; `param` is the address of an AttachContext.
  static BOOL CALLBACK AttachToWindow(HWND window, LPARAM param);
  static LRESULT CALLBACK WndProcHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // `ready` is signalled once the first pipe instance exists, or the worker
  // has given up; `served` tells which.
  void Run(HANDLE ready, bool* served);
  // Waits for the connect or read (at most `timeoutMs`) or the stop; false
  // when it failed, was stopped or ran out of time.
  bool WaitForIo(HANDLE pipe, OVERLAPPED& overlapped, BOOL immediate, DWORD timeoutMs);
  bool EnsureWndProcLocked(HWND window);
  bool TryPopUrl(std::wstring& url);
  void RunPendingTasks();
  void DetachAllWindows();
  // Publishes the queued URLs and runs the queued tasks, on the window
  // thread; nothing they throw leaves the window procedure.
  void Deliver();
  // The line for a dropped message, as often as `dropLines_` lets it.
  void LogDroppedMessage(const std::string& line);

  std::wstring pipeName_;
  std::atomic<bool> stopping_{false};
  HANDLE stopEvent_ = nullptr;
  WNDPROC engineWndProc_ = nullptr;
  std::thread worker_;
  std::unordered_set<HWND> windows_;
  std::mutex urlMutex_;
  std::deque<std::wstring> urls_;
  // Older URLs dropped for newer ones since the window thread last took them.
  std::size_t droppedUrls_ = 0;
  Clock clock_;
  // Used by the worker alone.
  LineRate dropLines_{kDropLinesAtOnce, std::chrono::seconds(1)};
  std::mutex taskMutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tarnivelle
