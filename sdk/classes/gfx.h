#pragma once
// The Scaleform menu layer: menu objects, movie players and the ActionScript
// value through which menu members are read and written.
#include <cstdint>

#include "sdk/engine/object.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

// <windows.h> defines GetObject as a macro (GetObjectW), which would rename
// the script function in any file that includes it. Taking it in here first
// and dropping the macro keeps one name whatever the include order.
#include <windows.h>
#undef GetObject

namespace Classes {

// An ActionScript value (engine layout). A value read with Get carries a text
// buffer the engine allocated when its type is a string.
struct FASValue {
  uint8_t Type;            // 0x00: which member holds the value
  uint8_t UnknownData00[3];
  uint32_t B;              // 0x04: boolean in bit 0
  float N;                 // 0x08: number
  int32_t I;               // 0x0C: integer
  FRawString S;            // 0x10: text
};

inline constexpr uint8_t AS_Undefined = 0;
inline constexpr uint8_t AS_String = 4;
inline constexpr uint8_t AS_Boolean = 5;

class UGFxObject : public UObject {
 public:
  SDK_STATIC_CLASS("Class GFxUI.GFxObject")

  UGFxObject* AttachMovie(const FRawString& symbol, const FRawString& instanceName, int32_t depth,
                          UClass* type);
  UGFxObject* ActionScriptObject(const FRawString& path);
  void ActionScriptVoid(const FRawString& path);
  void SetElementObject(int32_t index, UGFxObject* value);
  UGFxObject* GetElementObject(int32_t index, UClass* type);
  void SetText(const FRawString& text);
  // The text of a text field; the engine's string, owned by the caller.
  FString GetText();
  // Gives this object an ActionScript function `member` that calls the
  // script function `function` on `context`.
  void SetFunction(const FRawString& member, UObject* context, FName function);
  void SetPosition(float x, float y);
  // Writes each coordinate to its pointer when that is not null.
  bool GetPosition(float* x, float* y);
  void SetObject(const FRawString& member, UGFxObject* value);
  void SetString(const FRawString& member, const FRawString& value);
  void SetInt(const FRawString& member, int32_t value);
  void SetFloat(const FRawString& member, float value);
  void SetBool(const FRawString& member, bool value);
  void Set(const FRawString& member, const FASValue& value);
  UGFxObject* GetObject(const FRawString& member, UClass* type);
  // The engine's string, owned by the caller.
  FString GetString(const FRawString& member);
  int32_t GetInt(const FRawString& member);
  float GetFloat(const FRawString& member);
  bool GetBool(const FRawString& member);
  FASValue Get(const FRawString& member);
};

class UGFxMoviePlayer : public UObject {
 public:
  UObject* GetPC();
  UGFxObject* CreateArray();
  UGFxObject* CreateObject(const FRawString& asClass, UClass* type,
                           const TRawArray<FASValue>& arguments);
  UGFxObject* GetVariableObject(const FRawString& path, UClass* type);
};

SDK_ASSERT_SIZE(FASValue, 28);
SDK_ASSERT_OFFSET(FASValue, Type, 0);
SDK_ASSERT_OFFSET(FASValue, B, 4);
SDK_ASSERT_OFFSET(FASValue, N, 8);
SDK_ASSERT_OFFSET(FASValue, I, 12);
SDK_ASSERT_OFFSET(FASValue, S, 16);

}  // namespace Classes
