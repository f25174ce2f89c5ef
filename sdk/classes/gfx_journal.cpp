#include "sdk/classes/gfx_journal.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/logmgr/log.h"
#include "core/utils/write_journal.h"

namespace Classes::gfx_journal {

namespace {

using tarnivelle::write_journal::Recording;
using tarnivelle::write_journal::RecordRevert;

// An array's elements are saved before a write of its length cuts them off;
// beyond this many the rest are not (no menu array of the game comes near).
constexpr int32_t kMaxSavedElements = 4096;

struct Delegate {
  UObject* context;
  FName function;
};

struct Delegates {
  std::mutex lock;
  std::map<std::pair<const UGFxObject*, std::wstring>, Delegate> bound;
};

Delegates& BoundDelegates() {
  static Delegates delegates;
  return delegates;
}

std::wstring Wide(const FRawString& text) { return text.Data != nullptr ? std::wstring(text.Data) : std::wstring(); }

bool IsLength(const FRawString& member) { return member.Data != nullptr && std::wcscmp(member.Data, L"length") == 0; }

const FRawString& ElementName(int32_t index) { return *FString::Intern(std::to_string(index)); }

// A member's value as the menu held it; owns the text Get handed over.
class Saved {
 public:
  // Empty when the value is a function that SetFunction did not bind here:
  // no getter gives a function back.
  static std::optional<Saved> Read(UGFxObject* object, const FRawString& member) {
    Saved saved;
    FASValue value = object->Get(member);
    saved.text_ = FString::Adopt(std::move(value.S));
    saved.value_ = value;
    if (value.Type == AS_Undefined || value.Type == AS_String || value.Type == AS_Boolean) return saved;
    // Objects and functions come back from Get as a kind without a value.
    saved.object_ = object->GetObject(member, UGFxObject::StaticClass());
    if (saved.object_ != nullptr || object->GetString(member).ToString() != "[type Function]") return saved;
    Delegates& delegates = BoundDelegates();
    std::lock_guard guard(delegates.lock);
    const auto found = delegates.bound.find({object, Wide(member)});
    if (found == delegates.bound.end()) return std::nullopt;
    saved.delegate_ = found->second;
    return saved;
  }

  bool IsUndefined() const { return value_.Type == AS_Undefined; }

  void WriteTo(UGFxObject* object, const FRawString& member) const {
    if (delegate_) {
      object->SetFunction(member, delegate_->context, delegate_->function);
    } else if (object_ != nullptr) {
      object->SetObject(member, object_);
    } else {
      FASValue value = value_;
      value.S = text_.Raw();  // the engine copies it; this entry still frees it
      object->Set(member, value);
    }
  }

  void WriteToElement(UGFxObject* array, int32_t index) const {
    if (object_ != nullptr) {
      array->SetElementObject(index, object_);
    } else {
      WriteTo(array, ElementName(index));
    }
  }

 private:
  FASValue value_{};  // its text is text_
  FString text_;
  UGFxObject* object_ = nullptr;
  std::optional<Delegate> delegate_;
};

}  // namespace

void BeforeMember(UGFxObject* object, const FRawString& member) {
  if (!Recording() || object == nullptr) return;
  const FRawString* name = FString::Intern(member);
  std::optional<Saved> saved = Saved::Read(object, *name);
  if (!saved) {
    LOG_DEBUG("WRITE_JOURNAL:   The function in menu member {} cannot be read back; the write stays.",
              name->ToString());
    return;
  }
  RecordRevert([object, name, saved = std::move(*saved)] { saved.WriteTo(object, *name); });
}

void BeforeMember(UGFxObject* object, const char* member) {
  if (!Recording() || object == nullptr) return;
  BeforeMember(object, *FString::Intern(std::string(member)));
}

void BeforeNumber(UGFxObject* object, const FRawString& member, double value) {
  if (!Recording() || object == nullptr) return;
  if (!IsLength(member)) {
    BeforeMember(object, member);
    return;
  }
  // An array keeps the elements below its new length; those above are gone
  // until a rollback puts them back after the length.
  const FRawString* name = FString::Intern(member);
  std::optional<Saved> length = Saved::Read(object, *name);
  if (!length) return;
  const int32_t before = object->GetInt(*name);
  const int32_t kept = value > 0 ? static_cast<int32_t>(std::min(std::floor(value), 2147483647.0)) : 0;
  std::vector<std::pair<int32_t, Saved>> cut;
  for (int32_t i = kept; i < before && i < kept + kMaxSavedElements; ++i) {
    std::optional<Saved> element = Saved::Read(object, ElementName(i));
    if (element && !element->IsUndefined()) cut.emplace_back(i, std::move(*element));
  }
  RecordRevert([object, name, length = std::move(*length), cut = std::move(cut)] {
    length.WriteTo(object, *name);
    for (const auto& [index, element] : cut) element.WriteToElement(object, index);
  });
}

void BeforeElement(UGFxObject* array, int32_t index) {
  if (!Recording() || array == nullptr || index < 0) return;
  const FRawString* lengthName = FString::Intern(std::string("length"));
  std::optional<Saved> length = Saved::Read(array, *lengthName);
  if (length && !length->IsUndefined() && index >= array->GetInt(*lengthName)) {
    // The write grows the array: its old length takes the new element away.
    RecordRevert([array, lengthName, length = std::move(*length)] { length.WriteTo(array, *lengthName); });
    return;
  }
  std::optional<Saved> element = Saved::Read(array, ElementName(index));
  if (!element) return;
  RecordRevert([array, index, element = std::move(*element)] { element.WriteToElement(array, index); });
}

void RememberFunction(UGFxObject* object, const FRawString& member, UObject* context, FName function) {
  if (object == nullptr) return;
  Delegates& delegates = BoundDelegates();
  std::lock_guard guard(delegates.lock);
  delegates.bound.insert_or_assign({object, Wide(member)}, Delegate{context, function});
}

}  // namespace Classes::gfx_journal
