/*
 * Resolves the addresses listed in the pointer table by searching loaded module images for byte
 * patterns. load looks up each row's module on the calling thread, then shares the scans among up
 * to four threads, the caller included, which claim job indices from one atomic counter. Each
 * result, with zero meaning not found, is stored in the row's atomic slot while the manager's
 * mutex is held. Every failed key is logged and also listed in one message box. find_key and get
 * map a key string to its row by linear search.
 */
#include "core/ptrmgr/ptrmgr.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/logmgr/log.h"
#include "core/utils/find_pattern.h"

namespace tarnivelle {
namespace {

// One row for each TARNIVELLE_POINTER line of the included file; a row's index is the ptr::Key
// that find_key returns for it.
constexpr ptrmgr::PointerEntry kPointerTable[] = {
#define TARNIVELLE_POINTER(key, modules, pattern, offset, match_index, dereference) \
  {key, {modules, pattern, offset, match_index, dereference}},
#include "core/ptrmgr/pointer_table.inc"
#undef TARNIVELLE_POINTER
};
static_assert(std::size(kPointerTable) == 86);
static_assert(std::size(kPointerTable) == ptr::kRowCount, "a row without its generated key: keep one row per line");

constexpr unsigned kMaxScanners = 4;

// One row to scan: its key and id, the module image found for it, and its definition; result stays
// 0 unless the pattern is found.
struct ScanJob {
  const char* key;
  ptr::Key id;
  ptrmgr::ModuleImage image;
  const ptrmgr::PointerDefinition* definition;
  std::uint32_t result = 0;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Splits a comma list into trimmed names and skips empty pieces. A list with no comma, or whose
// pieces are all empty, comes back whole and untrimmed; a whitespace-only piece becomes an empty
// name, which find_module skips.
std::vector<std::string_view> SplitModuleList(std::string_view list) {
  std::vector<std::string_view> names;
  if (list.find(',') != std::string_view::npos) {
    std::size_t begin = 0;
    // Uses <= so the piece after the last comma is read: for "a,b" the pieces are "a" at 0 and "b"
    // at 2, then begin becomes 4 and the loop stops.
    while (begin <= list.size()) {
      const std::size_t end = std::min(list.find(',', begin), list.size());
      const std::string_view piece = list.substr(begin, end - begin);
      if (!piece.empty()) names.push_back(Trim(piece));
      begin = end + 1;
    }
  }
  if (names.empty()) names.push_back(list);
  return names;
}

// Case-insensitive, ASCII-only prefix test: only the first eight characters are compared, so
// "$PROCESS.exe" also names the process.
bool NamesProcess(std::string_view name) {
  constexpr std::string_view kProcess = "$process";
  if (name.size() < kProcess.size()) return false;
  for (std::size_t i = 0; i < kProcess.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kProcess[i]) return false;
  }
  return true;
}

void ScanJobs(std::vector<ScanJob>& jobs, std::atomic<std::size_t>& next) {
  // Each thread claims the next unclaimed index until the counter passes the end, so every job
  // runs exactly once, whatever the number of threads.
  for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
    ScanJob& job = jobs[i];
    const ptrmgr::PointerDefinition& d = *job.definition;
    try {
      job.result = static_cast<std::uint32_t>(
          d.dereference ? ptrmgr::scan_deref(job.image.base, job.image.size, d.pattern, d.offset,
                                             d.match_index)
                        : utils::FindPattern(job.image.base, job.image.size, d.pattern, d.offset,
                                             d.match_index));
    } catch (...) {
      // A scan that throws counts as not found.
      job.result = 0;
    }
  }
}

}  // namespace

ptrmgr& ptrmgr::instance() {
  static ptrmgr manager;
  return manager;
}

ptrmgr::PointerTable ptrmgr::table() { return kPointerTable; }

std::optional<ptr::Key> ptrmgr::find_key(std::string_view key) {
  for (std::size_t row = 0; row < std::size(kPointerTable); ++row) {
    if (key == kPointerTable[row].key) return static_cast<ptr::Key>(row);
  }
  return std::nullopt;
}

std::uintptr_t ptrmgr::scan_deref(std::uintptr_t start, std::size_t length,
                                  std::string_view pattern, std::int32_t offset,
                                  std::int32_t match_index) {
  // The matched address holds a 32-bit value that is returned as the result; 0 from FindPattern
  // means there was no match.
  const std::uintptr_t at = utils::FindPattern(start, length, pattern, offset, match_index);
  if (at == 0) return 0;
  std::uint32_t value;
  // All four bytes must lie inside [start, start + length) before they are read.
  if (at < start || at - start > length || length - (at - start) < sizeof value) return 0;
  std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
  return value;
}

std::optional<ptrmgr::ModuleImage> ptrmgr::find_module(std::string_view module_list) {
  for (const std::string_view name : SplitModuleList(module_list)) {
    HMODULE module = nullptr;
    // A null name gives the handle of the process's executable.
    if (NamesProcess(name)) {
      module = GetModuleHandleW(nullptr);
    } else if (!name.empty()) {
      module = GetModuleHandleA(std::string(name).c_str());
    }
    MODULEINFO info{};
    // A name that is not loaded, or whose information cannot be read, moves on to the next name in
    // the list.
    if (module == nullptr || !GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info)) {
      continue;
    }
    if (info.lpBaseOfDll != nullptr) {
      return ModuleImage{reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll), info.SizeOfImage};
    }
  }
  return std::nullopt;
}

void ptrmgr::clear() {
  std::lock_guard lock(mutex_);
  for (std::atomic<std::uint32_t>& address : addresses_) address.store(0, std::memory_order_relaxed);
}

bool ptrmgr::load() { return load(table(), std::thread::hardware_concurrency()); }

bool ptrmgr::load(PointerTable definitions, unsigned hardware_threads, ModuleFinder find) {
  std::lock_guard lock(mutex_);
  bool result = true;
  std::string message;

  // Module lookups stay on this thread; the workers only read images.
  std::vector<ScanJob> jobs;
  jobs.reserve(definitions.size());
  for (const PointerEntry& entry : definitions) {
    const std::optional<ptr::Key> key = find_key(entry.key);
    // A key unknown to the table is not searched for. Either failure fails the load but leaves
    // that row's slot as it was.
    const std::optional<ModuleImage> image = key ? find(entry.definition.modules) : std::nullopt;
    if (!image) {
      result = false;
      message += fmt::format("  - {}\n", entry.key);
      if (key) {
        LOG_ERROR("Pointer: (00000000) [Error!] {} (no module of \"{}\" is loaded)", entry.key,
                  entry.definition.modules);
      } else {
        LOG_ERROR("Pointer: (00000000) [Error!] {} (not a key of the address table)", entry.key);
      }
      continue;
    }
    jobs.push_back(ScanJob{entry.key, *key, *image, &entry.definition});
  }

  // Example: 86 jobs on 8 hardware threads gives min(4, 86, 8) = 4, so three workers plus this
  // thread. hardware_concurrency may report 0, hence max(1u, ...). With no jobs the result is 0
  // and no worker starts.
  const std::size_t scanners =
      std::min<std::size_t>({kMaxScanners, jobs.size(), std::max(1u, hardware_threads)});
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < scanners; ++i) {
    try {
      workers.emplace_back(ScanJobs, std::ref(jobs), std::ref(next));
    } catch (const std::system_error&) {
      break;  // the threads already running and this one share every job
    }
  }
  // The calling thread scans too, so every job is done even when no worker could start.
  ScanJobs(jobs, next);
  for (std::thread& worker : workers) worker.join();

  // Sorting by key lists results alphabetically in the log instead of in table order.
  std::sort(jobs.begin(), jobs.end(),
            [](const ScanJob& a, const ScanJob& b) { return std::strcmp(a.key, b.key) < 0; });
  for (const ScanJob& job : jobs) {
    // Every scanned row is overwritten, zero included, so a failed rescan also erases an address
    // found earlier.
    addresses_[ptr::row(job.id)].store(job.result, std::memory_order_relaxed);
    if (job.result == 0) {
      result = false;
      message += fmt::format("  - {}\n", job.key);
      LOG_ERROR("Pointer: ({:08X}) [Error!] {}", job.result, job.key);
    } else {
      LOG_DEBUG("Pointer: ({:08X}) [Ok!] {}", job.result, job.key);
    }
  }

  // The box is modal and holds this thread until it is dismissed.
  if (!message.empty()) {
    MessageBoxA(nullptr, message.c_str(), "Error :: Failed to find required pointers!", MB_OK);
  }
  return result;
}

// Returns null for a null or unknown key; otherwise it reads the row as get<void*> does.
void* ptrmgr::get(const char* key) const {
  if (key == nullptr) return nullptr;
  const std::optional<ptr::Key> found = find_key(key);
  return found ? get<void*>(*found) : nullptr;
}

}  // namespace tarnivelle
