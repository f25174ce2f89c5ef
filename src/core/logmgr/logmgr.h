#pragma once
// The library's one logger: an asynchronous logger over a daily file in the
// game folder's "tarnivelle\logs" and the debugger output.
#include <spdlog/common.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tarnivelle {

class logmgr {
 public:
  // How lines reach the outputs. The installer writes synchronously only
  // when it is about to fail: under the loader lock no thread it starts
  // could run, nor be waited for, before the library is unloaded.
  enum class writer { asynchronous, synchronous };

  static logmgr& instance();

  // (Re)starts logging; false only when the log folder cannot be made.
  bool initialize(writer mode = writer::asynchronous);
  // Writes out what is queued, stops the writer and the flusher and leaves
  // no default logger behind.
  void release();
  // For process exit with logging still running: the writer and flusher
  // threads are already gone, so nothing may wait for them; their objects
  // are left alive instead of being destroyed.
  void abandon();
  // Writes every queued line out and flushes the files before returning.
  // For a process about to die: a top-level exception filter, installed by
  // `initialize` and removed by `release`, calls it before the filters that
  // were there before.
  void write_out();

  // The module-side level test: true exactly when the logger itself would
  // write a line of `level` under the configured level.
  bool should_log(spdlog::level::level_enum level) const;
  std::int32_t level() const { return level_; }

  static std::filesystem::path log_folder();
  static constexpr const char* kPattern = "%^%D %T:%e || %-8l || %-18!s || %v";
  static constexpr std::size_t kQueueSize = 8192;

 private:
  void apply_configured_level();
  void start_flusher();
  void stop_flusher();

  std::int32_t level_ = spdlog::level::critical;
  // The 10-second flusher is a plain system thread rather than the logging
  // library's own, so that process exit can abandon it without a join.
  void* flusher_thread_ = nullptr;
  void* flusher_stop_ = nullptr;
  // The level handler's subscription, undone by `release` so that a second
  // `initialize` does not subscribe twice.
  std::uint32_t levelSubscription_ = 0;
  std::weak_ptr<void> levelSubscriptionAlive_;
};

}  // namespace tarnivelle
