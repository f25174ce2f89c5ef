#pragma once
// The stand-in engine: the part of the host game's engine that the library
// touches, laid out at the byte offsets the library reads. Tests, benchmarks
// and the stand-in game link it; version.dll never does.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// ------------------------------------------------------------------ layouts

template <class T>
struct TArray {
  T* Data;
  std::int32_t Count;
  std::int32_t Max;
};
using FString = TArray<wchar_t>;

struct FName {
  std::int32_t Index;
  std::int32_t Number;  // n > 0: the text gets "_" and n - 1
};

struct FNameEntry {
  std::uint8_t Unknown00[8];
  std::int32_t Flags;  // bit 0: Text holds UTF-16
  std::uint8_t Unknown0C[4];
  char Text[4];  // NUL-terminated; the entry is allocated to fit
};

struct UClass;

// Engine objects are plain memory: the virtual table is the engine's own
// array of function pointers, not a C++ one.
struct UObject {
  void** VTable;
  std::uint8_t Unknown04[0x1C];
  std::int32_t ObjectIndex;
  std::uint8_t Unknown24[4];
  UObject* Outer;
  FName Name;
  UClass* Class;
  UObject* ObjectArchetype;
};

struct UField : UObject {
  UField* Next;
};

struct UStruct : UField {
  std::uint8_t Unknown40[8];
  UStruct* SuperField;
  UField* Children;
  std::uint8_t Unknown50[0x34];
};

inline constexpr std::uint32_t FUNC_Native = 0x400;

struct UFunction : UStruct {
  std::uint32_t FunctionFlags;
  std::uint8_t Unknown88[0x10];
};

struct UClass : UStruct {
  std::uint8_t Unknown84[0x154 - 0x84];
  UObject* ClassDefaultObject;
};

struct FOutParmRec {
  void* Property;
  std::uint8_t* PropAddr;
  FOutParmRec* NextOutParm;
};

struct FFrame {
  void* VTable;
  std::uint8_t Unknown04[0x0C];
  UStruct* Node;
  UObject* Object;
  std::uint8_t* Code;
  std::uint8_t* Locals;
  FFrame* PreviousFrame;
  FOutParmRec* OutParms;
};

struct AWorldInfo : UObject {
  std::uint8_t Unknown3C[0x4B4 - 0x3C];
  UObject* Game;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(TArray<int>) == 12 && offsetof(FString, Count) == 4 && offsetof(FString, Max) == 8);
static_assert(sizeof(FName) == 8 && offsetof(FName, Number) == 4);
static_assert(offsetof(FNameEntry, Flags) == 8 && offsetof(FNameEntry, Text) == 16);
static_assert(offsetof(UObject, ObjectIndex) == 0x20 && offsetof(UObject, Outer) == 0x28);
static_assert(offsetof(UObject, Name) == 0x2C && offsetof(UObject, Class) == 0x34);
static_assert(offsetof(UObject, ObjectArchetype) == 0x38 && sizeof(UObject) == 0x3C);
static_assert(offsetof(UStruct, SuperField) == 0x48 && sizeof(UStruct) == 0x84);
static_assert(offsetof(UFunction, FunctionFlags) == 0x84);
static_assert(offsetof(UClass, ClassDefaultObject) == 0x154);
static_assert(offsetof(FFrame, Node) == 0x10 && offsetof(FFrame, Locals) == 0x1C);
static_assert(offsetof(FFrame, PreviousFrame) == 0x20 && offsetof(FFrame, OutParms) == 0x24);
static_assert(sizeof(FOutParmRec) == 12 && offsetof(FOutParmRec, PropAddr) == 4);
static_assert(offsetof(AWorldInfo, Game) == 0x4B4);
#pragma GCC diagnostic pop

// Virtual-table slot of ProcessEvent (byte 0x120 of the table).
inline constexpr int kProcessEventSlot = 72;
inline constexpr int kVTableSlots = 80;

// ------------------------------------------------------- engine functions
// The engine's own entry points, at the bytes the address table looks for.

// The engine's this-call functions are free functions here; GCC applies the
// convention and warns that it is meant for members.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"

extern "C" {
// GuardedMain(command line, instance, previous instance, show command).
int __cdecl standin_GuardedMain(const wchar_t* commandLine, HINSTANCE instance,
                                HINSTANCE previous, int showCommand);
void* __cdecl standin_appMalloc(std::uint32_t size, std::uint32_t alignment);
void* __cdecl standin_appRealloc(void* block, std::uint32_t size, std::uint32_t alignment);
void __cdecl standin_appFree(void* block);
// this-calls: UObject::ProcessEvent(function, parameters, result),
// UObject::ProcessInternal(stack, result), UObject::AddToRoot(),
// UGameEngine::Init().
void __attribute__((thiscall)) standin_ProcessEvent(UObject* self, UFunction* function,
                                                   void* parameters, void* result);
void __attribute__((thiscall)) standin_ProcessInternal(UObject* self, FFrame* stack, void* result);
void __attribute__((thiscall)) standin_AddToRoot(UObject* self);
std::uint32_t __attribute__((thiscall)) standin_UGameEngine_Init(UObject* engine);

// Engine globals.
extern TArray<FNameEntry*> standin_GNames;
extern TArray<UObject*> standin_GObjObjects;
extern UObject* standin_GEngine;
extern std::int32_t standin_GEngineVersion;
extern std::int32_t standin_GEngineMinNetVersion;
extern wchar_t standin_GCmdLine[4096];
extern void* standin_GMalloc;
extern void* standin_UObject_VTable[kVTableSlots];
}

#pragma GCC diagnostic pop

// Calls ProcessEvent through the object's virtual table, as script callers do.
void CallProcessEvent(UObject* object, UFunction* function, void* parameters, void* result = nullptr);
// Runs a script function from script code, as the script VM does: a frame
// for it on the object, handed to ProcessInternal.
void CallProcessInternal(UObject* object, UFunction* function, void* locals, void* result = nullptr);

// The engine's start as GuardedMain makes it: a fresh world, the engine
// object, the script packages loaded, UGameEngine::Init run (a world made),
// and the play start's script calls. `loaded`, if given, runs once the
// packages are loaded, before the engine initialises: what it adds is in the
// object table the engine's Init announces. Returns the engine object.
class World;
UObject* StartEngine(const wchar_t* commandLine, const std::function<void(World&)>& loaded = nullptr);

// The number after `option` (for example "-frames=") on a command line, as
// wcstol reads it; `absent` when the line is null or does not hold the option.
long NumberOption(const wchar_t* commandLine, std::wstring_view option, long absent);

// Where each engine-address key must resolve in this process: the code or
// global the stand-in placed its pattern for. Null for an unknown key, or a
// module row whose module is not loaded.
const void* ExpectedAddress(std::string_view key);

// --------------------------------------------------------------- the world

// Native behaviour of a script function: (object, function, parameters, result).
using Native = std::function<void(UObject*, UFunction*, void*, void*)>;

struct RecordedCall {
  enum class Path { Event, Internal };
  Path path;
  UObject* object;
  UFunction* function;
  std::vector<std::uint8_t> parameters;  // copy of the function's parameter block
  std::uint32_t function_flags;          // as they were when the call arrived
};

struct AllocatorStats {
  std::size_t live_blocks;
  std::size_t allocations;
  std::size_t bad_frees;  // frees of blocks the allocator does not hold
};

// The engine's objects, built from full names ("Class Engine.Actor",
// "Function Engine.WorldInfo.PreBeginPlay",
// "WorldInfo TheWorld.PersistentLevel.WorldInfo_0"). Outers that do not
// exist yet are made as packages (outermost) or classes (inner); a trailing
// "_<n>" becomes the instance number n + 1, as the engine does. Adding an
// object to the world puts it in the engine's object array.
class World {
 public:
  static World& Get();

  // Frees every object and name: both engine tables become empty.
  void Reset();
  // The script objects the engine loads before UGameEngine::Init: packages,
  // classes with their defaults, and functions.
  void LoadScriptPackages();
  // The running world, as UGameEngine::Init creates it: the world info with
  // its game info.
  AWorldInfo* CreateWorld();

  // A script package as tables: its classes, supers first, and its
  // functions. A class the world already holds keeps its place and only
  // grows to the size given.
  struct ClassRow {
    const char* full_name;
    const char* super;
    std::size_t instance_size;  // 0: the super's
  };
  struct FunctionRow {
    const char* full_name;
    std::uint16_t parameters_size;  // the parameter block, result included
  };
  void AddPackage(std::span<const ClassRow> classes, std::span<const FunctionRow> functions);

  UClass* AddClass(std::string_view fullName, std::string_view superFullName = {},
                   std::size_t instanceSize = 0);
  UFunction* AddFunction(std::string_view fullName, std::uint32_t flags = 0,
                         std::uint16_t parametersSize = 0);
  // An object of a class that exists (found by its name).
  UObject* AddObject(std::string_view fullName);
  // Puts memory made elsewhere (the engine object) in the table under a name.
  UObject* Adopt(UObject* object, std::string_view fullName);
  // Empties an object's slot of the object array, as unloading does.
  void RemoveFromTable(UObject* object);
  // The engine's reuse of a freed object: `old` leaves the table, and a new
  // object of the class named ("Actor", no larger than the old one) is made
  // in the same memory, under the same outer, and takes the same slot of the
  // object array. `name` may end in "_<n>". Returns the new object (at the
  // old address), or null when the class is unknown or too large.
  UObject* Reuse(UObject* old, std::string_view className, std::string_view name);
  // A freed slot filled by another object: `old` leaves the table and
  // `object` (at another address) moves from its own slot into old's.
  // False when old does not hold its slot.
  bool GiveSlot(UObject* old, UObject* object);

  UObject* Find(std::string_view fullName) const;  // case-insensitive
  UClass* FindClass(std::string_view fullName) const;
  UFunction* FindFunction(std::string_view fullName) const;
  std::string Name(const UObject* object) const;
  std::string FullName(const UObject* object) const;
  // The name-table index of a text, added when new.
  std::int32_t NameIndex(std::string_view text);

  std::uint16_t ParametersSize(const UFunction* function) const;

  // Native code for a script function, by its full name; also binds
  // functions added later under that name.
  void RegisterNative(std::string_view functionFullName, Native native);

  // Every call through ProcessEvent or ProcessInternal is recorded while
  // recording is on (the default); recording allocates.
  void SetRecording(bool on);
  std::vector<RecordedCall> Calls() const;
  void ClearCalls();

  AllocatorStats Allocations() const;

  // Whether UObject::AddToRoot was called on the object since the last
  // Reset: a rooted object is never garbage collected.
  bool IsRooted(const UObject* object) const;

  // The engine functions' view of the world.
  struct State;
  State& state() const { return state_; }

 private:
  World();
  State& state_;
};

}  // namespace standin
