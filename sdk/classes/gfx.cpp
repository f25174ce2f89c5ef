/*
 * Wraps the Scaleform menu functions of GFxObject and GFxMoviePlayer. Every setter first hands the
 * member or element it will change to gfx_journal, which can record the current value for a
 * rollback, and only then runs the engine function. Getters only read. Blocks are MemberBlock for
 * a member plus one value, PathAndClass for object results, or a local struct whose size is
 * checked against the engine frame.
 */
#include "sdk/classes/gfx.h"

#include "sdk/classes/gfx_journal.h"

namespace Classes {

namespace {

// Most menu calls take a member name and one value (argument or result).
template <class T>
using MemberBlock = TPairBlock<FRawString, T>;

// Object-valued results come back as the last field of the block.
struct PathAndClass {
  FRawString Path;
  UClass* Type;
  UGFxObject* ReturnValue;
};

}  // namespace

UGFxObject* UGFxObject::AttachMovie(const FRawString& symbol, const FRawString& instanceName,
                                    int32_t depth, UClass* type) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.AttachMovie", ScriptKind::Native);
  // The instance name is journalled as a member of this object before the attach, so a rollback
  // can restore what that member held.
  gfx_journal::BeforeMember(this, instanceName);
  struct {
    FRawString Symbol;
    FRawString InstanceName;
    int32_t Depth;
    UClass* Type;
    UGFxObject* ReturnValue;
  } params{symbol, instanceName, depth, type, nullptr};
  // Two 12-byte strings plus depth, class and result: 24+4+4+4 = 36.
  static_assert(sizeof(params) == 36);
  fn.Call(this, &params);
  return params.ReturnValue;
}

UGFxObject* UGFxObject::ActionScriptObject(const FRawString& path) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.ActionScriptObject", ScriptKind::Native);
  // The path rides in First and the engine writes the object into Second.
  return fn.Run(this, MemberBlock<UGFxObject*>{path, nullptr}).Second;
}

void UGFxObject::ActionScriptVoid(const FRawString& path) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.ActionScriptVoid", ScriptKind::Native);
  fn.Run(this, TValueBlock<FRawString>{path});
}

void UGFxObject::SetElementObject(int32_t index, UGFxObject* value) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetElementObject", ScriptKind::Native);
  // BeforeElement saves the old length when the index is at or past the end, otherwise the old
  // element.
  gfx_journal::BeforeElement(this, index);
  fn.Run(this, TPairBlock<int32_t, UGFxObject*>{index, value});
}

UGFxObject* UGFxObject::GetElementObject(int32_t index, UClass* type) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.GetElementObject", ScriptKind::Native);
  struct {
    int32_t Index;
    UClass* Type;
    UGFxObject* ReturnValue;
  } params{index, type, nullptr};
  fn.Call(this, &params);
  return params.ReturnValue;
}

void UGFxObject::SetText(const FRawString& text) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetText", ScriptKind::Native);
  // Text is journalled as the member named "text"; the block pairs the text with an unused null
  // slot.
  gfx_journal::BeforeMember(this, "text");
  fn.Run(this, MemberBlock<UObject*>{text, nullptr});
}

FString UGFxObject::GetText() {
  static const ScriptFunction fn("Function GFxUI.GFxObject.GetText", ScriptKind::Native);
  // Adopt takes the engine-allocated buffer, so the returned FString owns and frees it.
  return FString::Adopt(fn.Run(this, TValueBlock<FRawString>{}).Value);
}

void UGFxObject::SetFunction(const FRawString& member, UObject* context, FName function) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetFunction", ScriptKind::Native);
  // Must run before RememberFunction below: Saved::Read looks up the bound delegate, and recording
  // after would save the new binding instead of the old.
  gfx_journal::BeforeMember(this, member);
  struct {
    FRawString Member;
    UObject* Context;
    FName Function;
  } params{member, context, function};
  // 12-byte string, 4-byte context, 8-byte FName = 24.
  static_assert(sizeof(params) == 24);
  fn.Call(this, &params);
  // Stored because a function member cannot be read back through any getter; the journal restores
  // it from here.
  gfx_journal::RememberFunction(this, member, context, function);
}

void UGFxObject::SetPosition(float x, float y) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetPosition", ScriptKind::Native);
  // Both coordinates are journalled separately so a rollback restores each.
  gfx_journal::BeforeMember(this, "_x");
  gfx_journal::BeforeMember(this, "_y");
  fn.Run(this, TPairBlock<float, float>{x, y});
}

bool UGFxObject::GetPosition(float* x, float* y) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.GetPosition", ScriptKind::Native);
  struct {
    float X;
    float Y;
    uint32_t ReturnValue;
  } params{};
  static_assert(sizeof(params) == 12);
  fn.Call(this, &params);
  if (x != nullptr) *x = params.X;
  if (y != nullptr) *y = params.Y;
  // Only bit 0 of the result word is the answer.
  return (params.ReturnValue & 1) != 0;
}

void UGFxObject::SetObject(const FRawString& member, UGFxObject* value) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetObject", ScriptKind::Native);
  gfx_journal::BeforeMember(this, member);
  fn.Run(this, MemberBlock<UGFxObject*>{member, value});
}

void UGFxObject::SetString(const FRawString& member, const FRawString& value) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetString", ScriptKind::Native);
  gfx_journal::BeforeMember(this, member);
  struct {
    FRawString Member;
    FRawString Value;
    UObject* InContext;
  } params{member, value, nullptr};
  // Two 12-byte strings and a null context pointer = 28.
  static_assert(sizeof(params) == 28);
  fn.Call(this, &params);
}

void UGFxObject::SetInt(const FRawString& member, int32_t value) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetInt", ScriptKind::Native);
  // The value is passed so that a write to "length" can save the elements the shorter length
  // drops; other members go to BeforeMember.
  gfx_journal::BeforeNumber(this, member, value);
  fn.Run(this, MemberBlock<int32_t>{member, value});
}

void UGFxObject::SetFloat(const FRawString& member, float value) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetFloat", ScriptKind::Native);
  gfx_journal::BeforeNumber(this, member, value);
  fn.Run(this, MemberBlock<float>{member, value});
}

void UGFxObject::SetBool(const FRawString& member, bool value) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.SetBool", ScriptKind::Native);
  gfx_journal::BeforeMember(this, member);
  // Sent as a 32-bit word, 1 or 0.
  fn.Run(this, MemberBlock<uint32_t>{member, value ? 1u : 0u});
}

void UGFxObject::Set(const FRawString& member, const FASValue& value) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.Set", ScriptKind::Native);
  // Any value may be written to a length; every element is saved then.
  gfx_journal::BeforeNumber(this, member, 0.0);
  // 12-byte name plus the 28-byte FASValue.
  static_assert(sizeof(MemberBlock<FASValue>) == 40);
  fn.Run(this, MemberBlock<FASValue>{member, value});
}

UGFxObject* UGFxObject::GetObject(const FRawString& member, UClass* type) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.GetObject", ScriptKind::Native);
  // The object result lands in the last field, after path and class.
  return fn.Run(this, PathAndClass{member, type, nullptr}).ReturnValue;
}

FString UGFxObject::GetString(const FRawString& member) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.GetString", ScriptKind::Native);
  // The value slot starts empty; the engine fills it and Adopt makes the returned FString its
  // owner.
  return FString::Adopt(fn.Run(this, MemberBlock<FRawString>{member, {}}).Second);
}

int32_t UGFxObject::GetInt(const FRawString& member) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.GetInt", ScriptKind::Native);
  return fn.Run(this, MemberBlock<int32_t>{member, 0}).Second;
}

float UGFxObject::GetFloat(const FRawString& member) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.GetFloat", ScriptKind::Native);
  return fn.Run(this, MemberBlock<float>{member, 0.0f}).Second;
}

bool UGFxObject::GetBool(const FRawString& member) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.GetBool", ScriptKind::Native);
  // Only bit 0 is read.
  return (fn.Run(this, MemberBlock<uint32_t>{member, 0u}).Second & 1) != 0;
}

FASValue UGFxObject::Get(const FRawString& member) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.Get", ScriptKind::Native);
  // The returned value's text buffer is not adopted here; Saved::Read in the journal takes it over
  // with FString::Adopt.
  return fn.Run(this, MemberBlock<FASValue>{member, {}}).Second;
}

UObject* UGFxMoviePlayer::GetPC() {
  // A script-defined function, unlike the native calls around it.
  static const ScriptFunction fn("Function GFxUI.GFxMoviePlayer.GetPC", ScriptKind::Script);
  return fn.Run(this, TValueBlock<UObject*>{}).Value;
}

UGFxObject* UGFxMoviePlayer::CreateArray() {
  static const ScriptFunction fn("Function GFxUI.GFxMoviePlayer.CreateArray", ScriptKind::Native);
  return fn.Run(this, TValueBlock<UGFxObject*>{}).Value;
}

UGFxObject* UGFxMoviePlayer::CreateObject(const FRawString& asClass, UClass* type,
                                          const TRawArray<FASValue>& arguments) {
  static const ScriptFunction fn("Function GFxUI.GFxMoviePlayer.CreateObject", ScriptKind::Native);
  struct {
    FRawString ASClass;
    UClass* Type;
    TRawArray<FASValue> Args;
    UGFxObject* ReturnValue;
  } params{asClass, type, arguments, nullptr};
  // 12-byte string, 4-byte class, 12-byte array and result = 32.
  static_assert(sizeof(params) == 32);
  fn.Call(this, &params);
  return params.ReturnValue;
}

UGFxObject* UGFxMoviePlayer::GetVariableObject(const FRawString& path, UClass* type) {
  static const ScriptFunction fn("Function GFxUI.GFxMoviePlayer.GetVariableObject",
                                 ScriptKind::Native);
  // Same block as GetObject: path, class, then the object result.
  return fn.Run(this, PathAndClass{path, type, nullptr}).ReturnValue;
}

}  // namespace Classes
