#pragma once
// What the script-call interceptions hand to their subscribers. Each
// subscriber gets its own copy of the record, so it changes a call only
// through what the pointers designate: parameters, stack frame, result.
#include <cstdint>

#include "sdk/engine/object.h"

namespace tarnivelle {

class hookmgr;

class BaseHook {
 public:
  virtual ~BaseHook() = default;

  Classes::UObject* Caller = nullptr;  // the object the function runs on

 protected:
  // Skips the engine's function for the one call this record describes; the
  // Post event is still published. Only while the call's Pre event is being
  // published, on the thread making the call: otherwise the record may
  // outlive its call, and this logs and returns false.
  bool BlockThisCall() const;

 private:
  friend class hookmgr;
  std::uint64_t call_ = 0;  // which call, numbered per thread; 0: none
};

class PreEventHook : public BaseHook {
 public:
  using BaseHook::BlockThisCall;

  Classes::UFunction* Function = nullptr;
  void* Params = nullptr;  // the call's parameter block
};

class PostEventHook : public PreEventHook {
 public:
  // The engine's function has run, or been skipped, by now.
  bool BlockThisCall() const = delete;

  // The result pointer given to ProcessEvent; the library's own wrappers pass
  // null and read their result from the parameter block.
  void* Result = nullptr;
};

class PreInternalHook : public BaseHook {
 public:
  using BaseHook::BlockThisCall;

  Classes::FFrame* Stack = nullptr;  // its Node is the running function
};

class PostInternalHook : public PreInternalHook {
 public:
  bool BlockThisCall() const = delete;

  void* Result = nullptr;
};

}  // namespace tarnivelle
