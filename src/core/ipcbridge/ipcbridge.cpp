#include "core/ipcbridge/ipcbridge.h"

#include <aclapi.h>
#include <sddl.h>

#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/ipcbridge/pipe_message.h"
#include "core/logmgr/log.h"

namespace tarnivelle {
namespace {

constexpr DWORD kBufferBytes = 2048;
constexpr DWORD kMaxMessageBytes = 2046;
constexpr DWORD kRetryMs = 100;
// A launcher writes its message as soon as it is connected; a client that
// does not would hold the pipe's one instance and keep every launcher out.
constexpr DWORD kReadDeadlineMs = 5000;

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
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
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

// Every pipe instance is the name's first and only one, admits no remote
// client and carries messages.
HANDLE CreatePipeInstance(const std::wstring& name, CurrentUserOnly& security) {
  SECURITY_ATTRIBUTES* attributes = security.attributes();
  if (attributes == nullptr) return INVALID_HANDLE_VALUE;
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                          4096, 4096, 0, attributes);
}

}  // namespace

IpcBridge::~IpcBridge() { Stop(); }

bool IpcBridge::Start(const std::wstring& pipeName, WNDPROC engineWndProc) {
  if (worker_.joinable()) return true;
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent_ == nullptr) return false;
  pipeName_ = pipeName;
  engineWndProc_ = engineWndProc;
  stopping_ = false;

  AttachContext context{GetCurrentProcessId(), this, 0};
  EnumWindows(&IpcBridge::AttachToWindow, reinterpret_cast<LPARAM>(&context));

  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr) {
    Stop();
    return false;
  }
  auto served = std::make_shared<bool>(false);
  try {
    worker_ = std::thread([this, ready, served] { Run(ready, served.get()); });
  } catch (const std::exception& e) {
    LOG_ERROR("IPC bridge could not start worker: {}", e.what());
    CloseHandle(ready);
    Stop();
    return false;
  }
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
  if (current == &IpcBridge::WndProcHook) return true;
  if (s_previousWndProc.contains(window)) {
    // Someone subclassed it on top of us: leave it be, it still gets posts.
    if (current != engineWndProc_) return true;
    LOG_DEBUG("IPC bridge WndProc reset to engine handler for {}; restoring.", static_cast<void*>(window));
  }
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
  s_previousWndProc[window] = previous;
  return true;
}

void IpcBridge::Run(HANDLE ready, bool* served) {
  bool announced = false;
  const auto announce = [&](bool result) {
    if (announced) return;
    *served = result;
    announced = true;
    SetEvent(ready);
  };

  HANDLE ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ioEvent == nullptr) {
    LOG_ERROR("IPC bridge could not create I/O event: {}", GetLastError());
    announce(false);
    return;
  }
  CurrentUserOnly security;
  while (!stopping_) {
    HANDLE pipe = CreatePipeInstance(pipeName_, security);
    if (pipe == INVALID_HANDLE_VALUE) {
      if (!announced) {
        LOG_ERROR("IPC bridge could not create pipe: {}", GetLastError());
        announce(false);
        break;
      }
      WaitForSingleObject(stopEvent_, kRetryMs);
      continue;
    }
    announce(true);

    OVERLAPPED overlapped{};
    overlapped.hEvent = ioEvent;
    ResetEvent(ioEvent);
    bool connected = false;
    const BOOL connect = ConnectNamedPipe(pipe, &overlapped);
    if (!connect && GetLastError() == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else {
      connected = WaitForIo(pipe, overlapped, connect, INFINITE);
    }

    if (connected && !stopping_) {
      std::uint8_t buffer[kBufferBytes] = {};
      ResetEvent(ioEvent);
      overlapped = OVERLAPPED{};
      overlapped.hEvent = ioEvent;
      DWORD bytes = 0;
      const BOOL read = ReadFile(pipe, buffer, kMaxMessageBytes, nullptr, &overlapped);
      if (WaitForIo(pipe, overlapped, read, kReadDeadlineMs) && GetOverlappedResult(pipe, &overlapped, &bytes, FALSE)) {
        const char* refusal = nullptr;
        if (const auto url = ReadPipeMessage(buffer, bytes, &refusal)) {
          {
            std::lock_guard lock(urlMutex_);
            if (!stopping_) {
              urls_.emplace_back(url->begin(), url->end());
              if (urls_.size() > kMaxQueuedUrls) {
                urls_.pop_front();
                ++droppedUrls_;
              }
            }
          }
          LOG_DEBUG("IPC bridge queued URL from pipe.");
          PostNotify();
        } else {
          LogDroppedMessage(fmt::format("IPC bridge dropped a pipe message of {} bytes: {}.", bytes, refusal));
        }
      } else if (GetLastError() == ERROR_MORE_DATA) {
        LogDroppedMessage(fmt::format("IPC bridge dropped a pipe message of more than {} bytes.", kMaxMessageBytes));
      }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
  announce(false);
  CloseHandle(ioEvent);
}

bool IpcBridge::WaitForIo(HANDLE pipe, OVERLAPPED& overlapped, BOOL immediate, DWORD timeoutMs) {
  // A message longer than the read completes at once with ERROR_MORE_DATA;
  // the overlapped result below then fails with it too.
  if (!immediate && GetLastError() != ERROR_MORE_DATA) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    const HANDLE waits[2] = {stopEvent_, overlapped.hEvent};
    const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    if (waited != WAIT_OBJECT_0 + 1) {
      CancelIoEx(pipe, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
      if (waited == WAIT_TIMEOUT) {
        LOG_WARN("IPC bridge: a pipe client wrote nothing within {} s; disconnected.", timeoutMs / 1000);
      }
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
  }
  DWORD bytes = 0;
  return GetOverlappedResult(pipe, &overlapped, &bytes, FALSE) && !stopping_;
}

void IpcBridge::PostNotify() {
  std::vector<HWND> targets;
  {
    std::lock_guard lock(s_windowMutex);
    if (windows_.empty()) {
      LOG_WARN("IPC bridge has no notify windows attached.");
      return;
    }
    for (auto it = windows_.begin(); it != windows_.end();) {
      const HWND window = *it;
      if (!IsWindow(window)) {
        s_bridgeByWindow.erase(window);
        s_previousWndProc.erase(window);
        it = windows_.erase(it);
        continue;
      }
      if (EnsureWndProcLocked(window)) {
        s_bridgeByWindow[window] = this;
        targets.push_back(window);
      }
      ++it;
    }
  }
  if (targets.empty()) {
    LOG_WARN("IPC bridge has no valid notify windows.");
    return;
  }
  for (const HWND window : targets) {
    if (!PostMessageW(window, kIpcNotifyMessage, 0, 0)) {
      LOG_WARN("IPC bridge PostMessage failed for {}: {}", static_cast<void*>(window), GetLastError());
    }
  }
}

LRESULT CALLBACK IpcBridge::WndProcHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  IpcBridge* bridge = nullptr;
  WNDPROC previous = nullptr;
  {
    std::lock_guard lock(s_windowMutex);
    if (const auto it = s_bridgeByWindow.find(window); it != s_bridgeByWindow.end()) bridge = it->second;
    if (const auto it = s_previousWndProc.find(window); it != s_previousWndProc.end()) previous = it->second;
  }

  if (message == kIpcNotifyMessage && bridge != nullptr) {
    LOG_DEBUG("IPC bridge WndProc notify received.");
    bridge->Deliver();
    return 0;
  }

  const LRESULT result = previous != nullptr ? CallWindowProcW(previous, window, message, wParam, lParam)
                                             : DefWindowProcW(window, message, wParam, lParam);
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

void IpcBridge::LogDroppedMessage(const std::string& line) {
  std::size_t heldBack = 0;
  if (!dropLines_.Admit(clock_(), heldBack)) return;
  if (heldBack == 0) {
    LOG_WARN("{}", line);
  } else {
    LOG_WARN("{} ({} more dropped since the last such line.)", line, heldBack);
  }
}

void IpcBridge::Deliver() {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(urlMutex_);
    dropped = std::exchange(droppedUrls_, 0);
  }
  if (dropped != 0) {
    LOG_WARN("IPC bridge dropped {} older URLs from the pipe while the window thread was busy; the newest {} are kept.",
             dropped, kMaxQueuedUrls);
  }
  // One URL or task that throws is logged and skipped; the rest still run.
  std::wstring url;
  while (TryPopUrl(url)) {
    try {
      eventmgr::instance().publish(events::ipc_url_received{std::move(url)});
    } catch (const std::exception& e) {
      LOG_ERROR("IPC bridge: a URL subscriber threw: {}", e.what());
    } catch (...) {
      LOG_ERROR("IPC bridge: a URL subscriber threw an unknown exception");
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
      if (stopping_ || tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      LOG_ERROR("IPC bridge: a posted task threw: {}", e.what());
    } catch (...) {
      LOG_ERROR("IPC bridge: a posted task threw an unknown exception");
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
  PostNotify();
}

void IpcBridge::Stop() {
  stopping_ = true;
  if (stopEvent_ != nullptr) SetEvent(stopEvent_);
  if (worker_.joinable()) worker_.join();
  if (stopEvent_ != nullptr) {
    CloseHandle(stopEvent_);
    stopEvent_ = nullptr;
  }
  // The worker has ended: its count of lines held back is read here.
  if (const std::size_t heldBack = dropLines_.TakeHeldBack(); heldBack != 0) {
    LOG_WARN("IPC bridge dropped {} more pipe messages since the last such line.", heldBack);
  }
  DetachAllWindows();
  {
    std::lock_guard lock(urlMutex_);
    urls_.clear();
    droppedUrls_ = 0;
  }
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
    if (current == &IpcBridge::WndProcHook && previous != s_previousWndProc.end()) {
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous->second));
      s_previousWndProc.erase(previous);
    }
  }
  windows_.clear();
}

}  // namespace tarnivelle
