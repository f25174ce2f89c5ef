#include "core/logmgr/logmgr.h"

#include <windows.h>

#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/msvc_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/cfgmgr/cfgmgr.h"
#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/utils/utils.h"

namespace tarnivelle {
namespace {

// The daily file's name, from the local time at which it is opened; the
// sink is given the folder and asks for a name at start and each midnight.
// File names are wide all the way to the system.
static_assert(std::is_same_v<spdlog::filename_t, std::wstring>);
struct LogFileName {
  static spdlog::filename_t calc_filename(const spdlog::filename_t& folder, const std::tm& now) {
    wchar_t name[64];
    const std::size_t length = std::wcsftime(name, std::size(name), L"log-%Y.%m.%d-%H.%M.%S.log", &now);
    return folder + std::wstring(name, length);
  }
};

using daily_sink = spdlog::sinks::daily_file_sink<std::mutex, LogFileName>;

constexpr const char* kLoggerName = "mainsink";

// How long a dying process waits for the writer to reach its queue's end.
constexpr ULONGLONG kCrashWriteOutMs = 5000;

// The writer's thread: a crash on it cannot wait for it.
std::atomic<DWORD> g_writerThread{0};

// The top-level exception filter. Once another filter has been installed
// over it and calls it in turn, it cannot be taken out without cutting that
// chain: it then stays, and does nothing while logging is released.
std::atomic<bool> g_crashFilterInChain{false};
LPTOP_LEVEL_EXCEPTION_FILTER g_earlierFilter = nullptr;

LONG WINAPI WriteOutBeforeTheProcessDies(EXCEPTION_POINTERS* fault) {
  logmgr::instance().write_out();
  return g_earlierFilter != nullptr ? g_earlierFilter(fault) : EXCEPTION_CONTINUE_SEARCH;
}

void InstallCrashFilter() {
  if (g_crashFilterInChain.exchange(true)) return;
  g_earlierFilter = SetUnhandledExceptionFilter(&WriteOutBeforeTheProcessDies);
}

void RemoveCrashFilter() {
  if (!g_crashFilterInChain) return;
  const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(g_earlierFilter);
  if (current == &WriteOutBeforeTheProcessDies) {
    g_crashFilterInChain = false;
  } else {
    SetUnhandledExceptionFilter(current);
  }
}

}  // namespace

logmgr& logmgr::instance() {
  static logmgr manager;
  return manager;
}

std::filesystem::path logmgr::log_folder() {
  return utils::GetGameDirectory() / "tarnivelle" / "logs";
}

bool logmgr::initialize(writer mode) {
  release();

  // The subscription holds `alive`; when the bus drops it on its own
  // release, `levelSubscriptionAlive_` expires, and the id, which the bus
  // may hand out again, is no longer ours to unsubscribe.
  auto alive = std::make_shared<char>();
  levelSubscriptionAlive_ = alive;
  levelSubscription_ = eventmgr::instance().subscribe<events::hook_cfgmgr_initialized>(
      [this, alive](const events::hook_cfgmgr_initialized&) { apply_configured_level(); });

  const std::filesystem::path folder = log_folder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;

  try {
    std::vector<spdlog::sink_ptr> sinks{
        std::make_shared<daily_sink>((folder / "").wstring(), 0, 0, false, 0),
        std::make_shared<spdlog::sinks::msvc_sink_mt>()};
    for (const auto& sink : sinks) {
      sink->set_level(spdlog::level::trace);
      sink->set_formatter(
          std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, "\r\n"));
    }

    std::shared_ptr<spdlog::logger> logger;
    if (mode == writer::asynchronous) {
      spdlog::init_thread_pool(kQueueSize, 1, [] { g_writerThread = GetCurrentThreadId(); });
      logger = std::make_shared<spdlog::async_logger>(kLoggerName, sinks.begin(), sinks.end(),
                                                      spdlog::thread_pool(),
                                                      spdlog::async_overflow_policy::block);
    } else {
      logger = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
    }
    spdlog::register_logger(logger);
    spdlog::flush_on(spdlog::level::warn);
    if (mode == writer::asynchronous) start_flusher();
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::trace);
    InstallCrashFilter();
  } catch (const std::exception& e) {
    OutputDebugStringA((std::string("[tarnivelle-hook] ") + e.what() + "\n").c_str());
    spdlog::shutdown();
    return false;
  }

  LOG_INFO("_.-._.-_.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._");
  LOG_INFO("Logging started.");
  return true;
}

void logmgr::release() {
  // Only into our own logger: before the first start the logging library's
  // console default would print it into the game's console.
  if (auto* logger = spdlog::default_logger_raw(); logger != nullptr && logger->name() == kLoggerName) {
    LOG_INFO("Shutting down logging.");
  }
  if (!levelSubscriptionAlive_.expired()) eventmgr::instance().unsubscribe(levelSubscription_);
  levelSubscriptionAlive_.reset();
  RemoveCrashFilter();
  stop_flusher();
  spdlog::drop_all();
  // Stops the flusher, drops every logger again and ends the writer once it
  // has written what is still queued.
  spdlog::shutdown();
}

void logmgr::write_out() {
  auto* logger = spdlog::default_logger_raw();
  if (logger == nullptr || logger->name() != kLoggerName) return;
  try {
    // A flush request queued behind every line: once the one writer has
    // taken it, it has written all of them. The writer itself may be the
    // thread that crashed, and other threads may keep queueing lines, so
    // the wait is bounded.
    const auto pool = spdlog::thread_pool();
    if (pool != nullptr && g_writerThread != GetCurrentThreadId()) {
      logger->flush();
      const ULONGLONG deadline = GetTickCount64() + kCrashWriteOutMs;
      while (pool->queue_size() != 0 && GetTickCount64() < deadline) Sleep(1);
    }
    // Under each sink's own lock, after the writer's last line.
    for (const auto& sink : logger->sinks()) sink->flush();
  } catch (...) {
    // The process is dying: nothing is left to report a failure to.
  }
}

void logmgr::abandon() {
  if (auto pool = spdlog::thread_pool()) new std::shared_ptr<spdlog::details::thread_pool>(std::move(pool));
  flusher_thread_ = nullptr;
  flusher_stop_ = nullptr;
}

namespace {
DWORD WINAPI FlushEveryTenSeconds(LPVOID stop) {
  while (WaitForSingleObject(stop, 10000) == WAIT_TIMEOUT) {
    try {
      spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    } catch (...) {
      // A failing sink must not end the flusher.
    }
  }
  return 0;
}
}  // namespace

void logmgr::start_flusher() {
  stop_flusher();
  flusher_stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (flusher_stop_ == nullptr) return;
  flusher_thread_ = CreateThread(nullptr, 0, &FlushEveryTenSeconds, flusher_stop_, 0, nullptr);
}

void logmgr::stop_flusher() {
  if (flusher_thread_ != nullptr) {
    SetEvent(flusher_stop_);
    WaitForSingleObject(flusher_thread_, INFINITE);
    CloseHandle(flusher_thread_);
    flusher_thread_ = nullptr;
  }
  if (flusher_stop_ != nullptr) {
    CloseHandle(flusher_stop_);
    flusher_stop_ = nullptr;
  }
}

void logmgr::apply_configured_level() {
  level_ = cfgmgr::instance().get_int("tarnivelle.settings", "tarnivelle.logging", "level", 0);
  // Out-of-range levels keep their meaning: below trace writes everything,
  // above critical writes nothing.
  const auto effective = level_ < spdlog::level::trace  ? spdlog::level::trace
                         : level_ > spdlog::level::off ? spdlog::level::off
                                                        : static_cast<spdlog::level::level_enum>(level_);
  if (auto* logger = spdlog::default_logger_raw()) logger->set_level(effective);
  LOG_INFO("Set log level from cfgmgr: {}", level_);
}

bool logmgr::should_log(spdlog::level::level_enum level) const {
  return level_ != spdlog::level::off && static_cast<std::int32_t>(level) >= level_;
}

}  // namespace tarnivelle
