/*
 * Replaces the process-wide spdlog default logger with one that stores each message in memory, and
 * puts the earlier logger back on destruction. Each stored line keeps its level, payload text and
 * source function name. Queries return copies taken under the sink's mutex. Captures should end in
 * reverse order of creation, since each restores the logger it found.
 */
#pragma once
// Captures the lines written through the logging macros while it lives, by
// standing in for the default logger with a synchronous in-memory one.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnivelle::testing {

struct CapturedLine {
  spdlog::level::level_enum level;
  std::string text;
  std::string function;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy made under the lock, so callers may read while other threads keep logging.
  std::vector<CapturedLine> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 protected:
  // base_sink calls this with its mutex already held. The function name is empty when no source
  // location was given.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                      msg.source.funcname ? msg.source.funcname : ""});
  }
  void flush_() override {}

 private:
  std::vector<CapturedLine> lines_;
};

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace)
      : sink_(std::make_shared<CaptureSink>()),
        logger_(std::make_shared<spdlog::logger>("capture", sink_)),
        previous_(spdlog::default_logger()) {
    // Messages below this level are dropped before they reach the sink.
    logger_->set_level(level);
    spdlog::set_default_logger(logger_);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> lines() { return sink_->lines(); }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.text);
    return out;
  }

  // Only exact matches of the whole payload count; a substring does not.
  std::size_t count(const std::string& text) {
    const auto all = texts();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }

  bool contains(const std::string& text) { return count(text) != 0; }

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace tarnivelle::testing
