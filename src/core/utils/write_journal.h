#pragma once
// The way back for writes the library makes into the game while one of its
// callbacks runs. A callback that throws half-way must not leave a half-made
// change behind (a menu with some rows locked and others not), so every
// write the engine wrappers make inside a callback first records how to undo
// itself. The boundary that runs the callback opens a scope:
//
//   write_journal::Scope scope;
//   callback(record);
//   scope.Keep();          // returned normally: the writes stand
//
// A scope left without Keep (the callback threw) undoes its writes, newest
// first, before the exception reaches the catch that logs it. Scopes nest:
// the writes of a callback that runs inside another one (its write ran a
// script function with hooks of its own) stay in the outer scope's journal
// when the inner one returns normally, so they are undone with the outer
// callback's if that one throws. The outermost scope drops what it kept.
//
// Outside every scope nothing is recorded: a wrapper asks Recording() (one
// thread-local read) and writes straight away. The journal is per thread.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarnivelle::write_journal {

// How one write is undone. Revert runs at most once, with recording off;
// destroying the entry releases what it kept (a saved text, say), whether
// or not it was reverted.
class Undo {
 public:
  virtual ~Undo() = default;
  virtual void Revert() = 0;
};

// True while a scope is open on this thread and no rollback is running.
bool Recording() noexcept;

// Adds the way back for a write about to be made. Call only while
// Recording(). Throws std::bad_alloc; the write is then not to be made.
void Record(std::unique_ptr<Undo> undo);

// Records `revert` (a callable; what it captures lives as long as the entry).
template <class F>
void RecordRevert(F&& revert) {
  struct Entry final : Undo {
    explicit Entry(F&& f) : function(std::forward<F>(f)) {}
    void Revert() override { function(); }
    std::decay_t<F> function;
  };
  Record(std::make_unique<Entry>(std::forward<F>(revert)));
}

// The writes of one callback. Not copyable or movable: it marks a place in
// this thread's journal for the duration of a call.
class Scope {
 public:
  Scope() noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // The callback returned normally.
  void Keep() noexcept { kept_ = true; }

 private:
  std::size_t mark_;
  bool kept_ = false;
};

// The engine's own work, run from inside a scope (a replacement calling the
// function it replaced): what hooks write while it runs belongs with what the
// engine did and is not undone with the scope around it, which could not
// undo the engine's part. Inside a barrier the journal starts afresh.
class Barrier {
 public:
  Barrier() noexcept;
  ~Barrier();
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

 private:
  std::size_t depth_;
  std::size_t base_;
};

// The entries this thread holds now (for tests and diagnostics).
std::size_t Size() noexcept;

}  // namespace tarnivelle::write_journal
