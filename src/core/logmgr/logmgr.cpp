#include "core/logmgr/logmgr.h"

#include <windows.h>

#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/msvc_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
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
struct LogFileName {
  static spdlog::filename_t calc_filename(const spdlog::filename_t& folder, const std::tm& now) {
    char name[64];
    const std::size_t length = std::strftime(name, sizeof(name), "log-%Y.%m.%d-%H.%M.%S.log", &now);
    return folder + std::string(name, length);
  }
};

using daily_sink = spdlog::sinks::daily_file_sink<std::mutex, LogFileName>;

constexpr const char* kLoggerName = "mainsink";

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

  eventmgr::instance().subscribe<events::hook_cfgmgr_initialized>(
      [this](const events::hook_cfgmgr_initialized&) { apply_configured_level(); });

  const std::filesystem::path folder = log_folder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;

  try {
    std::vector<spdlog::sink_ptr> sinks{
        std::make_shared<daily_sink>((folder / "").string(), 0, 0, false, 0),
        std::make_shared<spdlog::sinks::msvc_sink_mt>()};
    for (const auto& sink : sinks) {
      sink->set_level(spdlog::level::trace);
      sink->set_formatter(
          std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, "\r\n"));
    }

    std::shared_ptr<spdlog::logger> logger;
    if (mode == writer::asynchronous) {
      spdlog::init_thread_pool(kQueueSize, 1);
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
  stop_flusher();
  spdlog::drop_all();
  // Stops the flusher, drops every logger again and ends the writer once it
  // has written what is still queued.
  spdlog::shutdown();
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
