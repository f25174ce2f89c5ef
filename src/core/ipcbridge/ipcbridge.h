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
// The pipe admits the current user only and refuses remote clients. It
// serves several clients at once, each on an instance of its own, and takes
// their messages in the order they were written; a client that connects and
// writes nothing is cut off after a few seconds. So a few broken or hostile
// clients cannot keep the launchers out. A newer join supersedes an older
// one, so only the newest few URLs wait for the window thread, with one
// line counting the older ones dropped. The lines that one client or
// message causes (a message dropped, a client cut off, a URL with no window
// to take it, URLs dropped for newer ones, a task that threw) are written
// the first few at once, then at most one a second, which counts those held
// back before it.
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

#include "core/logmgr/paced_lines.h"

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

  using Clock = PacingClock;

  // URLs that wait for the window thread: the newest ones.
  static constexpr std::size_t kMaxQueuedUrls = 8;
  // Lines that outside input causes written at once, before one a second.
  static constexpr std::size_t kLinesAtOnce = PacedLines::kLinesAtOnce;
  // Clients served at once. Fewer clients than this that connect and write
  // nothing never keep another out, and more of them only until the cut-off.
  static constexpr std::size_t kPipeInstances = 16;
  // How long a connected client may take to write its message.
  static constexpr std::chrono::milliseconds kIdleCutOff{5000};

  // `clock` paces the lines that outside input causes (by default the
  // program's, LinePacingClock); a client that has written nothing after
  // `idleCutOff` is disconnected.
  explicit IpcBridge(Clock clock = &LinePacingNow, std::chrono::milliseconds idleCutOff = kIdleCutOff)
      : idleCutOff_(idleCutOff), lines_(clock) {}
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
  struct PipeInstance;

  // `ready` is signalled once the pipe's instances exist, or the worker has
  // given up; `served` tells which.
  void Run(HANDLE ready, bool* served);
  // An instance's connect or read has completed with `error` (or none).
  void Complete(PipeInstance& instance, DWORD error, DWORD bytes);
  // Serves the instance until its next connect or read is under way:
  // `connected`, a client is connected already.
  void Serve(PipeInstance& instance, bool connected);
  // Waits for the next client; true when one is connected already.
  bool Listen(PipeInstance& instance);
  // Reads the connected client's message; false when the client has left
  // without writing.
  bool Read(PipeInstance& instance);
  // Queues a message's URL, or drops the message with its line.
  void TakeMessage(const std::uint8_t* bytes, DWORD count);
  bool EnsureWndProcLocked(HWND window);
  bool TryPopUrl(std::wstring& url);
  void RunPendingTasks();
  void DetachAllWindows();
  // Publishes the queued URLs and runs the queued tasks, on the window
  // thread; nothing they throw leaves the window procedure.
  void Deliver();

  std::wstring pipeName_;
  std::atomic<bool> stopping_{false};
  // The completion port of the pipe's instances; a completion without an
  // operation ends the worker.
  HANDLE port_ = nullptr;
  WNDPROC engineWndProc_ = nullptr;
  std::thread worker_;
  std::unordered_set<HWND> windows_;
  std::mutex urlMutex_;
  std::deque<std::wstring> urls_;
  // Older URLs dropped for newer ones since the window thread last took them.
  std::size_t droppedUrls_ = 0;
  // Those the window thread took whose line was held back.
  std::size_t unwrittenDrops_ = 0;
  std::chrono::milliseconds idleCutOff_;
  PacedLines lines_;
  // The lines of each message queued and of each notice delivered, which a
  // pipe client repeats; apart, so they never hold back a refusal's. They
  // read the program's clock (LinePacingClock).
  PacedLines queued_;
  PacedLines notified_;
  std::mutex taskMutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tarnivelle
