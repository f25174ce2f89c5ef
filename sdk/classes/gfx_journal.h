#pragma once
// The way back for menu writes: each write wrapper of UGFxObject calls one
// of these first, and while a callback's journal scope is open
// (core/utils/write_journal.h) it reads what the write is about to replace
// and records how to write that back. Outside a scope they return at once.
//
// A value is read back through the menu's own getters (Get, GetObject,
// GetElementObject), so it is put back as the menu stores it: texts as
// engine strings, numbers as the player's numbers. A member that held
// nothing is put back as undefined, which reads as a member that is absent.
#include <cstdint>

#include "sdk/classes/gfx.h"

namespace Classes::gfx_journal {

// Before `member` (a name or dotted path) of `object` is written.
void BeforeMember(UGFxObject* object, const FRawString& member);
void BeforeMember(UGFxObject* object, const char* member);
// Before a number is written to `member`: as BeforeMember, and when the
// member is an array's "length", also the elements from `value` on, which a
// shorter length cuts off.
void BeforeNumber(UGFxObject* object, const FRawString& member, double value);
// Before element `index` of an array is written (and the array grows to it).
void BeforeElement(UGFxObject* array, int32_t index);

// SetFunction binds a delegate that no getter can read back; the binding is
// remembered here, so a member that held it can be given it back.
void RememberFunction(UGFxObject* object, const FRawString& member, UObject* context, FName function);

}  // namespace Classes::gfx_journal
