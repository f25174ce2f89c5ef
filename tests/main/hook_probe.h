#pragma once
// What the hook probe of version.dll (hook_probe.cpp) subscribes to, and the
// tag of the lines it writes: "<tag><kind> <function> on <caller>", the kind
// being the event's key word (PreEvent, PostEvent, PreInternal,
// PostInternal).
namespace tarnivelle::testing {

inline constexpr const char* kHookProbeTag = "HOOK_PROBE:      ";
// The stand-in game calls the first through ProcessEvent and the second
// through ProcessInternal as play begins.
inline constexpr const char* kProbedEventFunction = "Function Engine.WorldInfo.PreBeginPlay";
inline constexpr const char* kProbedInternalFunction = "Function Engine.Actor.PreBeginPlay";

}  // namespace tarnivelle::testing
