#include "core/detour/engine_detour.h"

#include <windows.h>

#include <spdlog/fmt/fmt.h>

#include <optional>
#include <vector>

#include "core/logmgr/log.h"
#include "core/logmgr/paced_lines.h"
#include "core/utils/text.h"
#include "intercept/attach_failure.h"
#include "intercept/transaction.h"

namespace tarnivelle::detour_detail {

namespace {

DetourResult Fail(DetourStep step, std::string why) {
  LOG_ERROR("ENGINE_DETOUR:   [ERRR] {}", why);
  return DetourResult::Failed(step, std::move(why));
}

// "GuardedMain and AllocConsole"
template <class Item, class Name>
std::string Names(std::span<Item> items, Name name) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += name(items[i]);
  }
  return text;
}

}  // namespace

DetourResult Attach(std::span<const Request> requests) {
  const std::string names = Names(requests, [](const Request& r) { return r.name; });
  for (const Request& request : requests) {
    if (request.target == nullptr) return Fail(DetourStep::Request, fmt::format("No address to intercept {} at.", request.name));
    if (request.state->attached) return Fail(DetourStep::Request, fmt::format("{} is intercepted already.", request.name));
  }
  intercept::Transaction transaction;
  if (!transaction) return Fail(DetourStep::Begin, fmt::format("Could not begin intercepting {} ({}).", names, transaction.error()));
  if (const LONG error = transaction.UpdateThread(GetCurrentThread()); error != NO_ERROR) {
    return Fail(DetourStep::Change, fmt::format("Could not begin intercepting {} ({}).", names, error));
  }

  // Nothing of ours is patched at these targets, so while the commit installs
  // the jumps the real pointers may lead to the functions themselves; the
  // commit turns them into trampolines. Any failure puts back what they held.
  std::vector<void*> previous;
  for (const Request& request : requests) previous.push_back(std::exchange(request.state->real, request.target));
  auto restore = [&] {
    for (std::size_t i = 0; i < requests.size(); ++i) requests[i].state->real = previous[i];
  };
  for (const Request& request : requests) {
    const LONG error = DetourAttach(&request.state->real, request.state->thunk);
    if (error == NO_ERROR) continue;
    const std::optional<intercept::AttachFailure> why = intercept::LastAttachFailure();
    transaction.reset();
    restore();
    return Fail(DetourStep::Change, fmt::format("Could not intercept {}: {}.", request.name,
                            why ? why->Describe() : fmt::format("error {}", error)));
  }
  if (const LONG error = transaction.Commit(); error != NO_ERROR) {
    restore();
    return Fail(DetourStep::Commit, fmt::format("Could not commit the interception of {} ({}).", names, error));
  }
  for (const Request& request : requests) {
    request.state->attached = true;
    request.state->name = request.name;
  }
  return {};
}

DetourResult Detach(std::span<State* const> states) {
  std::vector<State*> detaching;
  for (State* state : states) {
    if (state->attached) detaching.push_back(state);
  }
  if (detaching.empty()) return {};
  const std::string names = Names(std::span(detaching), [](const State* s) { return s->name; });

  // A failure leaves every interception in place, trampolines included:
  // calls keep going through the replacements to the functions.
  intercept::Transaction transaction;
  if (!transaction) return Fail(DetourStep::Begin, fmt::format("Could not begin removing {} ({}).", names, transaction.error()));
  LONG error = transaction.UpdateThread(GetCurrentThread());
  for (State* state : detaching) {
    if (error == NO_ERROR) error = DetourDetach(&state->real, state->thunk);
  }
  if (error != NO_ERROR) return Fail(DetourStep::Change, fmt::format("Could not remove {} ({}).", names, error));
  if (error = transaction.Commit(); error != NO_ERROR) {
    return Fail(DetourStep::Commit, fmt::format("Could not commit the removal of {} ({}).", names, error));
  }
  for (State* state : detaching) state->attached = false;
  return {};
}

void ReportThrow(const State& state, const char* what, bool originalRuns) noexcept {
  try {
    // What was thrown may quote outside input, and a replacement that throws
    // on it may do so on every call of the engine's.
    static PacedLines lines;
    TARNIVELLE_PACED_LOG(lines, spdlog::level::err, "ENGINE_DETOUR:   [ERRR] {} threw: {}; {}", state.name,
                         what != nullptr ? utils::QuotedText(what) : "unknown exception",
                         originalRuns ? "the original runs instead" : "its caller gets an empty result");
  } catch (...) {
    // Nothing more can be said; the engine must not see the exception.
  }
}

}  // namespace tarnivelle::detour_detail

namespace tarnivelle {

void GuardTransaction(const DetourResult& result, const char* commitFailure, std::source_location where) {
  GUARD_NOASSERT_TEXT_AT(where, "::DetourTransactionBegin() != 0L", result.failed_at() == DetourStep::Begin);
  GUARD_NOASSERT_TEXT_AT(where, commitFailure, result.failed_at() == DetourStep::Commit);
}

}  // namespace tarnivelle
