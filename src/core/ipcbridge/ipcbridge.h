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
// cannot keep the launchers out; every dropped message gets one line.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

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

  IpcBridge() = default;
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

  std::wstring pipeName_;
  std::atomic<bool> stopping_{false};
  HANDLE stopEvent_ = nullptr;
  WNDPROC engineWndProc_ = nullptr;
  std::thread worker_;
  std::unordered_set<HWND> windows_;
  std::mutex urlMutex_;
  std::deque<std::wstring> urls_;
  std::mutex taskMutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tarnivelle
