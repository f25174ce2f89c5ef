#pragma once
// Captures the lines written through the logging macros while it lives, by
// standing in for the default logger with a synchronous in-memory one that
// keeps every line with its level and the function that wrote it.
//
//   tarnivelle::testing::LogCapture log;
//   ...
//   EXPECT_EQ(log.count("Set log level from cfgmgr"), 1u);
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivelle::testing {

struct CapturedLine {
  spdlog::level::level_enum level;
  std::string text;
  std::string function;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedLine> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 protected:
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
    logger_->set_level(level);
    spdlog::set_default_logger(logger_);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> lines() const { return sink_->lines(); }

  // The message texts alone, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.text);
    return out;
  }

  // Lines whose text is exactly `text`.
  std::size_t count(const std::string& text) const {
    const auto all = texts();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }
  bool contains(const std::string& text) const { return count(text) != 0; }

  // Lines whose text holds `part` anywhere.
  std::size_t count_containing(std::string_view part) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [part](const CapturedLine& line) { return line.text.find(part) != std::string::npos; }));
  }

  // Whether a line at `level` holds `part` anywhere.
  bool contains_at(spdlog::level::level_enum level, std::string_view part) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const CapturedLine& line) {
      return line.level == level && line.text.find(part) != std::string::npos;
    });
  }

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace tarnivelle::testing
