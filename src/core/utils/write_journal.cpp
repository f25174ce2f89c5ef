#include "core/utils/write_journal.h"

#include <exception>
#include <vector>

#include "core/logmgr/log.h"

namespace tarnivelle::write_journal {

namespace {

struct Journal {
  std::vector<std::unique_ptr<Undo>> entries;
  std::size_t depth = 0;  // open scopes since the innermost barrier
  std::size_t base = 0;   // the innermost barrier's first entry
  std::size_t paused = 0; // rollbacks running: their own writes are not recorded
};

thread_local Journal journal;

void Truncate(Journal& j, std::size_t size) noexcept {
  while (j.entries.size() > size) j.entries.pop_back();
}

// Undoes the entries from `mark` on, newest first. A revert that fails is
// logged and the others still run: each one restores a place of its own.
void Rollback(Journal& j, std::size_t mark) noexcept {
  if (j.entries.size() <= mark) return;
  std::vector<std::unique_ptr<Undo>> undone;
  try {
    undone.reserve(j.entries.size() - mark);
  } catch (...) {
    // Reverted in place instead; nothing is recorded meanwhile.
  }
  ++j.paused;
  for (std::size_t i = j.entries.size(); i > mark; --i) {
    // Taken out before it runs, so a revert that reaches the journal (a hook
    // on the engine call it makes) never sees it again.
    std::unique_ptr<Undo> entry = std::move(j.entries[i - 1]);
    try {
      if (entry != nullptr) entry->Revert();
    } catch (const std::exception& e) {
      LOG_ERROR("WRITE_JOURNAL:   [ERRR] A write could not be undone: {}", e.what());
    } catch (...) {
      LOG_ERROR("WRITE_JOURNAL:   [ERRR] A write could not be undone: unknown exception");
    }
  }
  --j.paused;
  Truncate(j, mark);
}

}  // namespace

bool Recording() noexcept {
  const Journal& j = journal;
  return j.depth != 0 && j.paused == 0;
}

void Record(std::unique_ptr<Undo> undo) { journal.entries.push_back(std::move(undo)); }

Scope::Scope() noexcept {
  Journal& j = journal;
  ++j.depth;
  mark_ = j.entries.size();
}

Scope::~Scope() {
  Journal& j = journal;
  if (!kept_) Rollback(j, mark_);
  if (--j.depth == 0) Truncate(j, j.base);
}

Barrier::Barrier() noexcept {
  Journal& j = journal;
  depth_ = std::exchange(j.depth, 0);
  base_ = std::exchange(j.base, j.entries.size());
}

Barrier::~Barrier() {
  Journal& j = journal;
  Truncate(j, j.base);
  j.depth = depth_;
  j.base = base_;
}

std::size_t Size() noexcept { return journal.entries.size(); }

}  // namespace tarnivelle::write_journal
