/*
 * Receives URLs from other processes of the same user through a named pipe and hands them to the
 * game's window thread. A worker thread owns several overlapped pipe instances and waits on one
 * completion port: each instance listens, reads one message, then disconnects and listens again,
 * and a client that writes nothing within idleCutOff_ has its read cancelled. Accepted URLs, and
 * tasks from Post, are queued under their mutexes, and a private window message is posted to the
 * process's visible windows, whose window procedure the bridge replaces with WndProcHook. On the
 * window thread the hook calls Deliver, which publishes each URL as an event and runs the tasks;
 * Stop ends the worker, restores the windows and drops what is still queued.
 */
#include "core/ipcbridge/ipcbridge.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/logmgr/paced_lines.h"
#include "core/ipcbridge/pipe_message.h"
#include "core/logmgr/log.h"
#include "core/utils/text.h"

namespace tarnivelle {
namespace {

// Reads ask for kMaxMessageBytes, fewer than the buffer holds; a longer message fails with
// ERROR_MORE_DATA and is dropped whole.
constexpr DWORD kBufferBytes = 2048;
constexpr DWORD kMaxMessageBytes = 2046;

// Shared by every bridge: which bridge owns a window, and the procedure
// found there before. One mutex guards both and every bridge's windows_.
std::mutex s_windowMutex;
std::unordered_map<HWND, IpcBridge*> s_bridgeByWindow;
std::unordered_map<HWND, WNDPROC> s_previousWndProc;

// A security descriptor that grants the pipe to the current user alone.
class CurrentUserOnly {
 public:
  CurrentUserOnly() {
    HANDLE token = nullptr;
    // On any failure descriptor_ stays null, so attributes() returns null and no pipe is made.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    // The first call only learns the size of the TOKEN_USER buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    wchar_t* sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      // Protected DACL: one entry, full access for this user; nothing
      // inherited, nobody else.
      const std::wstring sddl = std::wstring(L"D:P(A;;GA;;;") + sid + L")";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  // LocalFree accepts the null left by a failed construction.
  ~CurrentUserOnly() { LocalFree(descriptor_); }
  CurrentUserOnly(const CurrentUserOnly&) = delete;
  CurrentUserOnly& operator=(const CurrentUserOnly&) = delete;

  // Null when the descriptor could not be made: no pipe is created then.
  SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// An instance of the pipe, which admits no remote client and carries
// messages. The first one claims the name: it fails when another process
// serves it already.
HANDLE CreatePipeInstance(const std::wstring& name, CurrentUserOnly& security, bool first) {
  SECURITY_ATTRIBUTES* attributes = security.attributes();
  if (attributes == nullptr) return INVALID_HANDLE_VALUE;
  const DWORD claim = first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
  // Inbound only and overlapped, in message mode so each ReadFile returns one whole message; the
  // instance count caps how many clients are served at once.
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | claim,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          IpcBridge::kPipeInstances, 4096, 4096, 0, attributes);
}

}  // namespace

IpcBridge::~IpcBridge() { Stop(); }

bool IpcBridge::Start(const std::wstring& pipeName, WNDPROC engineWndProc) {
  // A bridge whose worker runs already reports success and keeps its first pipe name.
  if (worker_.joinable()) return true;
  // The port exists before the worker, since every pipe instance is tied to it and Stop posts to
  // it; a concurrency of one matches the single thread that waits on it.
  port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port_ == nullptr) return false;
  pipeName_ = pipeName;
  engineWndProc_ = engineWndProc;
  stopping_ = false;

  AttachContext context{GetCurrentProcessId(), this, 0};
  // Hooks the visible windows of this process that exist now; later ones are not found here.
  EnumWindows(&IpcBridge::AttachToWindow, reinterpret_cast<LPARAM>(&context));

  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr) {
    Stop();
    return false;
  }
  auto served = std::make_shared<bool>(false);
  try {
    // std::thread throws std::system_error when no thread can be made; the shared flag stays alive
    // for the worker either way.
    worker_ = std::thread([this, ready, served] { Run(ready, served.get()); });
  } catch (const std::exception& e) {
    LOG_ERROR("IPC bridge could not start worker: {}", e.what());
    CloseHandle(ready);
    Stop();
    return false;
  }
  // The worker signals once it knows whether the first instance could claim the name; with none,
  // Start tears everything down and fails.
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  if (!*served) {
    Stop();
    return false;
  }
  return true;
}

BOOL CALLBACK IpcBridge::AttachToWindow(HWND window, LPARAM param) {
  auto* context = reinterpret_cast<AttachContext*>(param);
  if (window == nullptr || context == nullptr) return TRUE;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId != context->processId || !IsWindowVisible(window)) return TRUE;
  {
    std::lock_guard lock(s_windowMutex);
    // A window whose procedure cannot be replaced is neither mapped nor counted.
    if (!context->bridge->EnsureWndProcLocked(window)) return TRUE;
    s_bridgeByWindow[window] = context->bridge;
    if (context->bridge->windows_.insert(window).second) {
      LOG_DEBUG("IPC bridge attached WndProc: {}", static_cast<void*>(window));
    }
  }
  ++context->attached;
  return TRUE;
}

bool IpcBridge::EnsureWndProcLocked(HWND window) {
  const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  // Already hooked: calling this again on every notify is harmless.
  if (current == &IpcBridge::WndProcHook) return true;
  if (s_previousWndProc.contains(window)) {
    // Someone subclassed it on top of us: leave it be, it still gets posts.
    if (current != engineWndProc_) return true;
    LOG_DEBUG("IPC bridge WndProc reset to engine handler for {}; restoring.", static_cast<void*>(window));
  }
  // SetWindowLongPtrW returns null both on failure and when the old procedure was null, so only a
  // non-zero last error marks a failure.
  SetLastError(0);
  const auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IpcBridge::WndProcHook)));
  if (previous == nullptr) {
    const DWORD error = GetLastError();
    if (error != 0) {
      LOG_WARN("IPC bridge failed to attach WndProc {}: {}", static_cast<void*>(window), error);
      return false;
    }
  }
  // On a reinstall this overwrites the stored previous procedure with the engine's, which the hook
  // then forwards to.
  s_previousWndProc[window] = previous;
  return true;
}

// One instance of the pipe: waiting for a client, or for the message of the
// one connected. Its connects and reads complete through the bridge's port.
struct IpcBridge::PipeInstance {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // Shutdown waits on this event for a cancelled operation to end before the buffer and OVERLAPPED
  // are freed.
  HANDLE event = nullptr;  // in the OVERLAPPED, for waiting at the end
  OVERLAPPED overlapped{};
  bool pending = false;    // a connect or read whose completion is still to come
  bool reading = false;
  bool cutOff = false;     // the read has been cancelled: nothing came in time
  ULONGLONG cutOffAt = 0;  // while reading: when the client is cut off
  std::uint8_t buffer[kBufferBytes]{};
};

void IpcBridge::Run(HANDLE ready, bool* served) {
  CurrentUserOnly security;
  std::vector<std::unique_ptr<PipeInstance>> instances;
  // The index doubles as the completion key, which is how the loop below finds the instance a
  // completion belongs to.
  for (std::size_t i = 0; i < kPipeInstances; ++i) {
    auto instance = std::make_unique<PipeInstance>();
    instance->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (instance->event != nullptr) instance->pipe = CreatePipeInstance(pipeName_, security, i == 0);
    if (instance->pipe != INVALID_HANDLE_VALUE && CreateIoCompletionPort(instance->pipe, port_, i, 0) == nullptr) {
      CloseHandle(instance->pipe);
      instance->pipe = INVALID_HANDLE_VALUE;
    }
    if (instance->pipe == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (instance->event != nullptr) CloseHandle(instance->event);
      // Only the first instance claims the name; without it the bridge serves nothing, while a
      // later failure just lowers the number of clients served at once.
      if (i == 0) {
        LOG_ERROR("IPC bridge could not create pipe: {}", error);
        *served = false;
        SetEvent(ready);
        return;
      }
      LOG_WARN("IPC bridge serves {} clients at once: no more pipe instances could be made ({}).", i, error);
      break;
    }
    instances.push_back(std::move(instance));
  }
  *served = true;
  SetEvent(ready);

  for (auto& instance : instances) {
    // Listen returns true only for a client already connected; otherwise the connect completes
    // through the port.
    if (Listen(*instance)) Serve(*instance, true);
  }
  // Completions arrive in the order they happened, so one launcher's
  // messages are taken in the order it wrote them.
  while (!stopping_) {
    ULONGLONG next = ULLONG_MAX;
    for (const auto& instance : instances) {
      // The earliest deadline among instances still waiting for a message sets how long to wait.
      if (instance->reading && !instance->cutOff) next = std::min(next, instance->cutOffAt);
    }
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG wait = next > now ? next - now : 0;
    // INFINITE itself would mean no timeout, so a finite wait is capped just below it; with no
    // reader, the wait has no end. Example: a deadline 5000 ms away gives a timeout of 5000.
    const DWORD timeout = next == ULLONG_MAX ? INFINITE : static_cast<DWORD>(std::min<ULONGLONG>(wait, INFINITE - 1));
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const BOOL done = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, timeout);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    // A failed pipe operation still comes with its OVERLAPPED and is handed on with its error. The
    // packet from Stop has none, and a successful dequeue reports ERROR_SUCCESS, so it ends the
    // loop; a plain timeout goes on to the deadline check.
    if (overlapped != nullptr && key < instances.size()) {
      Complete(*instances[key], error, bytes);
    } else if (error != WAIT_TIMEOUT) {
      if (!stopping_) LOG_ERROR("IPC bridge could not wait for its pipe: {}", error);
      break;  // the stop, or a port that no longer works
    }
    // Clients that have written nothing in time, also while others keep
    // the port busy.
    const ULONGLONG after = GetTickCount64();
    for (auto& instance : instances) {
      if (!instance->reading || instance->cutOff || after < instance->cutOffAt) continue;
      instance->cutOff = true;
      // cutOff keeps a second cancel from being issued while the cancelled read is still on its
      // way back.
      CancelIoEx(instance->pipe, &instance->overlapped);  // completes through the port
    }
  }
  for (auto& instance : instances) {
    if (instance->pipe != INVALID_HANDLE_VALUE) {
      // The kernel may still write into the OVERLAPPED and the buffer, so the cancelled operation
      // is waited for before the instance is freed.
      if (instance->pending) {
        CancelIoEx(instance->pipe, &instance->overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(instance->pipe, &instance->overlapped, &ignored, TRUE);
      }
      DisconnectNamedPipe(instance->pipe);
      CloseHandle(instance->pipe);
    }
    CloseHandle(instance->event);
  }
}

void IpcBridge::Complete(PipeInstance& instance, DWORD error, DWORD bytes) {
  instance.pending = false;
  // Completion of a connect; a failed one goes back to listening.
  if (!instance.reading) {
    // A client connected, unless the connect failed.
    Serve(instance, error == ERROR_SUCCESS);
    return;
  }
  instance.reading = false;
  if (error == ERROR_SUCCESS) {
    // Also a message that came just before its client was cut off.
    TakeMessage(instance.buffer, bytes);
  } else if (error == ERROR_MORE_DATA) {
    TARNIVELLE_PACED_LOG(lines_, spdlog::level::warn, "IPC bridge dropped a pipe message of more than {} bytes.",
                         kMaxMessageBytes);
  } else if (instance.cutOff && !stopping_) {
    TARNIVELLE_PACED_LOG(lines_, spdlog::level::warn,
                         "IPC bridge: a pipe client wrote nothing within {} s; disconnected.",
                         std::chrono::duration<double>(idleCutOff_).count());
  }
  // One message per connection: whatever the outcome, the client is disconnected and the instance
  // listens again.
  Serve(instance, false);
}

void IpcBridge::Serve(PipeInstance& instance, bool connected) {
  // Loops while clients are found already connected or leave before a read starts; it returns once
  // an operation is pending or the instance is closed.
  for (;;) {
    if (connected && Read(instance)) return;
    DisconnectNamedPipe(instance.pipe);
    connected = Listen(instance);
    if (!connected) return;
  }
}

bool IpcBridge::Listen(PipeInstance& instance) {
  DWORD error = 0;
  // A client that came and went before it was seen makes the instance start
  // over; anything else that fails a few times closes it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    instance.reading = false;
    ResetEvent(instance.event);
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event;
    instance.pending = true;
    // Returning false means no client yet: the connect is pending and its completion arrives
    // through the port.
    if (ConnectNamedPipe(instance.pipe, &instance.overlapped)) return false;  // completes through the port
    error = GetLastError();
    if (error == ERROR_IO_PENDING) return false;
    instance.pending = false;
    // A client connected between the disconnect and this call; no completion is queued then, so
    // nothing is pending.
    if (error == ERROR_PIPE_CONNECTED) return true;
    DisconnectNamedPipe(instance.pipe);
  }
  LOG_ERROR("IPC bridge: a pipe instance could not wait for clients ({}); it is closed.", error);
  CloseHandle(instance.pipe);
  instance.pipe = INVALID_HANDLE_VALUE;
  return false;
}

bool IpcBridge::Read(PipeInstance& instance) {
  instance.reading = true;
  instance.cutOff = false;
  instance.cutOffAt = GetTickCount64() + static_cast<ULONGLONG>(idleCutOff_.count());
  ResetEvent(instance.event);
  instance.overlapped = OVERLAPPED{};
  instance.overlapped.hEvent = instance.event;
  instance.pending = true;
  // A message longer than the read fails with ERROR_MORE_DATA, and that
  // too completes through the port.
  if (ReadFile(instance.pipe, instance.buffer, kMaxMessageBytes, nullptr, &instance.overlapped)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) return true;
  // The client left without writing.
  instance.pending = false;
  instance.reading = false;
  return false;
}

void IpcBridge::TakeMessage(const std::uint8_t* bytes, DWORD count) {
  const char* refusal = nullptr;
  // On failure the reader leaves its reason in refusal, which the warning quotes.
  const auto url = ReadPipeMessage(bytes, count, &refusal);
  if (!url) {
    TARNIVELLE_PACED_LOG(lines_, spdlog::level::warn, "IPC bridge dropped a pipe message of {} bytes: {}.", count,
                         refusal);
    return;
  }
  {
    std::lock_guard lock(urlMutex_);
    // A message that arrives once Stop has begun is dropped.
    if (stopping_) return;
    urls_.emplace_back(url->begin(), url->end());
    // The queue keeps the newest kMaxQueuedUrls; each URL pushed out is counted for Deliver's
    // warning.
    if (urls_.size() > kMaxQueuedUrls) {
      urls_.pop_front();
      ++droppedUrls_;
    }
  }
  TARNIVELLE_PACED_LOG(queued_, spdlog::level::debug, "IPC bridge queued URL from pipe.");
  PostNotify();
}

void IpcBridge::PostNotify() {
  // Windows are collected under the lock and posted to after it is released, so the window threads
  // are not waited on while s_windowMutex is held.
  std::vector<HWND> targets;
  {
    std::lock_guard lock(s_windowMutex);
    if (windows_.empty()) {
      TARNIVELLE_PACED_LOG(lines_, spdlog::level::warn, "IPC bridge has no notify windows attached.");
      return;
    }
    for (auto it = windows_.begin(); it != windows_.end();) {
      const HWND window = *it;
      // A destroyed window is forgotten here even if its WM_NCDESTROY never passed through the
      // hook.
      if (!IsWindow(window)) {
        s_bridgeByWindow.erase(window);
        s_previousWndProc.erase(window);
        it = windows_.erase(it);
        continue;
      }
      // Reasserting the hook on each notify restores it when the engine has put its own procedure
      // back.
      if (EnsureWndProcLocked(window)) {
        s_bridgeByWindow[window] = this;
        targets.push_back(window);
      }
      ++it;
    }
  }
  if (targets.empty()) {
    TARNIVELLE_PACED_LOG(lines_, spdlog::level::warn, "IPC bridge has no valid notify windows.");
    return;
  }
  for (const HWND window : targets) {
    if (!PostMessageW(window, kIpcNotifyMessage, 0, 0)) {
      TARNIVELLE_PACED_LOG(lines_, spdlog::level::warn, "IPC bridge PostMessage failed for {}: {}",
                           static_cast<void*>(window), GetLastError());
    }
  }
}

LRESULT CALLBACK IpcBridge::WndProcHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Both lookups happen under the lock, and the procedures are called after it is released, so a
  // nested message sent to the same window cannot block on s_windowMutex.
  IpcBridge* bridge = nullptr;
  WNDPROC previous = nullptr;
  {
    std::lock_guard lock(s_windowMutex);
    if (const auto it = s_bridgeByWindow.find(window); it != s_bridgeByWindow.end()) bridge = it->second;
    if (const auto it = s_previousWndProc.find(window); it != s_previousWndProc.end()) previous = it->second;
  }

  // The notify message is consumed here and not forwarded. Once the bridge is detached, the hook
  // still forwards every message to the procedure it replaced.
  if (message == kIpcNotifyMessage && bridge != nullptr) {
    TARNIVELLE_PACED_LOG(bridge->notified_, spdlog::level::debug, "IPC bridge WndProc notify received.");
    bridge->Deliver();
    return 0;
  }

  const LRESULT result = previous != nullptr ? CallWindowProcW(previous, window, message, wParam, lParam)
                                             : DefWindowProcW(window, message, wParam, lParam);
  // WM_NCDESTROY is the last message a window gets, so its entries are dropped only after the
  // previous procedure has handled it.
  if (message == WM_NCDESTROY) {
    std::lock_guard lock(s_windowMutex);
    if (const auto it = s_bridgeByWindow.find(window); it != s_bridgeByWindow.end()) {
      it->second->windows_.erase(window);
      s_bridgeByWindow.erase(it);
    }
    s_previousWndProc.erase(window);
  }
  return result;
}

void IpcBridge::Deliver() {
  // A line held back, or filtered out, leaves its count to the next line
  // written.
  std::size_t dropped = 0;
  {
    std::lock_guard lock(urlMutex_);
    // The drops of calls whose line was held back add up in unwrittenDrops_ until a line is
    // written. Example: 3 drops held back, then 2 more give one line reporting 5, after which 5 is
    // subtracted. A carried count waits for new drops before it is tried again.
    if (droppedUrls_ != 0) dropped = unwrittenDrops_ += std::exchange(droppedUrls_, 0);
  }
  std::size_t heldBack = 0;
  if (dropped != 0 && AdmitLine(lines_, spdlog::level::warn, heldBack)) {
    {
      std::lock_guard lock(urlMutex_);
      unwrittenDrops_ -= dropped;
    }
    LOG_WARN("IPC bridge dropped {} older URLs from the pipe while the window thread was busy; the newest {} are kept.{}",
             dropped, kMaxQueuedUrls, HeldBackNote(heldBack));
  }
  // One URL or task that throws is logged and skipped; the rest still run.
  // What they throw may quote outside input.
  std::wstring url;
  // URLs are popped one at a time under the lock, so subscribers run without holding urlMutex_ and
  // URLs queued meanwhile are delivered in the same pass.
  while (TryPopUrl(url)) {
    try {
      // The URL moved into the event is cleared after each pass before the buffer is reused.
      eventmgr::instance().publish(events::ipc_url_received{std::move(url)});
    } catch (const std::exception& e) {
      TARNIVELLE_PACED_LOG(lines_, spdlog::level::err, "IPC bridge: a URL subscriber threw: {}",
                           utils::QuotedText(e.what()));
    } catch (...) {
      TARNIVELLE_PACED_LOG(lines_, spdlog::level::err, "IPC bridge: a URL subscriber threw an unknown exception");
    }
    url.clear();
  }
  RunPendingTasks();
}

bool IpcBridge::TryPopUrl(std::wstring& url) {
  std::lock_guard lock(urlMutex_);
  if (stopping_ || urls_.empty()) return false;
  url = std::move(urls_.front());
  urls_.pop_front();
  return true;
}

void IpcBridge::RunPendingTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(taskMutex_);
      // Each task is taken under the lock and run outside it, so a task may call Post without
      // deadlocking; tasks posted while this loop runs are run too.
      if (stopping_ || tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      TARNIVELLE_PACED_LOG(lines_, spdlog::level::err, "IPC bridge: a posted task threw: {}", utils::QuotedText(e.what()));
    } catch (...) {
      TARNIVELLE_PACED_LOG(lines_, spdlog::level::err, "IPC bridge: a posted task threw an unknown exception");
    }
  }
}

void IpcBridge::Post(std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard lock(taskMutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  // Tasks run on the window thread, woken by the same message as URLs.
  PostNotify();
}

void IpcBridge::Stop() {
  stopping_ = true;
  // A completion without an operation: the worker ends.
  if (port_ != nullptr) PostQueuedCompletionStatus(port_, 0, 0, nullptr);
  if (worker_.joinable()) worker_.join();
  if (port_ != nullptr) {
    CloseHandle(port_);
    port_ = nullptr;
  }
  // Counts of lines still held back are written once the worker, which also logs to them, has
  // ended.
  WriteHeldBack(lines_, "IPC bridge");
  WriteHeldBack(queued_, "IPC bridge's queued URLs");
  WriteHeldBack(notified_, "IPC bridge's notices");
  DetachAllWindows();
  {
    std::lock_guard lock(urlMutex_);
    urls_.clear();
    droppedUrls_ = 0;
    unwrittenDrops_ = 0;
  }
  // Tasks are moved out under the lock and destroyed after it is released, when this function
  // returns.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(taskMutex_);
    dropped.swap(tasks_);
  }
}

void IpcBridge::DetachAllWindows() {
  std::lock_guard lock(s_windowMutex);
  for (const HWND window : windows_) {
    s_bridgeByWindow.erase(window);
    const auto previous = s_previousWndProc.find(window);
    const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    // A window subclassed by someone else on top of the hook keeps its entry in s_previousWndProc,
    // so the hook left in that chain can still forward to the procedure it replaced.
    if (current == &IpcBridge::WndProcHook && previous != s_previousWndProc.end()) {
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous->second));
      s_previousWndProc.erase(previous);
    }
  }
  windows_.clear();
}

}  // namespace tarnivelle
