#pragma once
// Views of the engine's objects at the engine's own offsets. The engine owns
// every object; the library never constructs, copies or frees one.
#include <cstdint>
#include <string>

#include "sdk/engine/array.h"
#include "sdk/engine/layout.h"
#include "sdk/engine/name.h"

namespace Classes {

class UClass;
class UFunction;

class UObject {
 public:
  void** VfTable;                   // 0x00
  uint8_t UnknownData00[0x1C];      // 0x04
  int32_t ObjectIndex;              // 0x20
  uint8_t UnknownData01[0x04];      // 0x24
  UObject* Outer;                   // 0x28
  FName Name;                       // 0x2C
  UClass* Class;                    // 0x34
  UObject* ObjectArchetype;         // 0x38

  UObject() = delete;
  UObject(const UObject&) = delete;
  UObject& operator=(const UObject&) = delete;

  // The engine's object array (slots may be null).
  static inline TRawArray<UObject*>* GObjects = nullptr;
  static TRawArray<UObject*>* GetGlobalObjects() { return GObjects; }

  // The name with its instance suffix ("Actor_2" for Number 3).
  std::string GetName() const;
  // "Class Package.Outer.Name"; empty when the object has no class.
  std::string GetFullName() const;
  // Same result as comparing GetFullName ignoring ASCII case, built piece by
  // piece without allocating, so a scan of the object array stays cheap.
  bool HasFullName(std::string_view fullName) const;
  // Walks Class and its SuperField chain.
  bool IsA(const UClass* cls) const;

  // The first object whose full name equals fullName ignoring case. Function
  // and class names are cached; every cached entry is re-validated.
  static UObject* FindObject(const std::string& fullName);
  template <class T>
  static T* FindObject(const std::string& fullName) {
    return static_cast<T*>(FindObject(fullName));
  }

  // The engine's ProcessEvent, slot 72 of the virtual table.
  void ProcessEvent(UFunction* function, void* params, void* result = nullptr);
};

class UField : public UObject {};

class UStruct : public UField {
 public:
  uint8_t UnknownData02[0x0C];      // 0x3C
  UStruct* SuperField;              // 0x48
};

class UFunction : public UStruct {
 public:
  uint8_t UnknownData03[0x38];      // 0x4C
  uint32_t FunctionFlags;           // 0x84
};

class UClass : public UStruct {
 public:
  uint8_t UnknownData03[0x108];     // 0x4C
  UObject* ClassDefaultObject;      // 0x154
};

// One entry of a script call's out-parameter list.
struct FOutParmRec {
  UField* Property;                 // 0x00
  uint8_t* PropAddr;                // 0x04
  FOutParmRec* NextOutParm;         // 0x08
};

// The script stack frame of a call run by the script virtual machine.
struct FFrame {
  uint8_t UnknownData00[0x10];
  UStruct* Node;                    // 0x10: the function being run
  uint8_t UnknownData01[0x08];
  uint8_t* Locals;                  // 0x1C: parameters and locals of the call
  FFrame* PreviousFrame;            // 0x20: the calling script frame
  FOutParmRec* OutParms;            // 0x24
};

inline constexpr uint32_t FUNC_Native = 0x400;
inline constexpr int kProcessEventSlot = 72;

// The engine's ProcessEvent as reached through the virtual table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using ProcessEventFn = void(__thiscall*)(UObject* object, UFunction* function, void* params,
                                         void* result);
#pragma GCC diagnostic pop

SDK_ASSERT_OFFSET(UObject, VfTable, 0x00);
SDK_ASSERT_OFFSET(UObject, ObjectIndex, 0x20);
SDK_ASSERT_OFFSET(UObject, Outer, 0x28);
SDK_ASSERT_OFFSET(UObject, Name, 0x2C);
SDK_ASSERT_OFFSET(UObject, Class, 0x34);
SDK_ASSERT_OFFSET(UObject, ObjectArchetype, 0x38);
SDK_ASSERT_OFFSET(UStruct, SuperField, 0x48);
SDK_ASSERT_OFFSET(UFunction, FunctionFlags, 0x84);
SDK_ASSERT_OFFSET(UClass, ClassDefaultObject, 0x154);
SDK_ASSERT_OFFSET(FOutParmRec, Property, 0x00);
SDK_ASSERT_OFFSET(FOutParmRec, PropAddr, 0x04);
SDK_ASSERT_OFFSET(FOutParmRec, NextOutParm, 0x08);
SDK_ASSERT_OFFSET(FFrame, Node, 0x10);
SDK_ASSERT_OFFSET(FFrame, Locals, 0x1C);
SDK_ASSERT_OFFSET(FFrame, PreviousFrame, 0x20);
SDK_ASSERT_OFFSET(FFrame, OutParms, 0x24);
static_assert(kProcessEventSlot * sizeof(void*) == 0x120);

}  // namespace Classes
