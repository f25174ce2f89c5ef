// Bodies of the engine functions that the content modules intercept or call;
// their entries, with the bytes the engine address table looks for, are in
// engine_code.S.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "standin/content.h"

#pragma GCC diagnostic ignored "-Wattributes"
#define STANDIN_ENTRY extern "C" __attribute__((force_align_arg_pointer))

namespace standin::content {
namespace {

std::atomic<std::uint32_t> itemIndexChecks{0};

}  // namespace

std::uint32_t ItemIndexChecks() { return itemIndexChecks.load(); }

const std::vector<std::wstring>& StockScriptPackages() {
  static const std::vector<std::wstring> names{L"Core", L"Engine", L"VantorGame"};
  return names;
}

std::vector<ConstructCall>& ConstructCalls() {
  static std::vector<ConstructCall> calls;
  return calls;
}

}  // namespace standin::content

using namespace standin;

STANDIN_ENTRY bool __attribute__((thiscall)) standin_is_item_index_valid_body(UObject*, std::uint8_t itemType,
                                                                               std::uint32_t index) {
  ++content::itemIndexChecks;
  return index < (itemType == 1 ? content::kStockCamoPatterns : content::kStockItemsPerType);
}

// Adds each stock name the list does not hold yet, as the engine adds the
// packages of its configuration to the list it is handed.
STANDIN_ENTRY void __cdecl standin_get_script_package_names_body(TArray<FString>* names, std::uint32_t,
                                                                std::uint32_t) {
  if (names == nullptr) return;
  for (const std::wstring& text : content::StockScriptPackages()) {
    bool listed = false;
    for (std::int32_t i = 0; i < names->Count && !listed; ++i) listed = names->Data[i].Data != nullptr && text == names->Data[i].Data;
    if (listed) continue;
    const auto units = static_cast<std::int32_t>(text.size() + 1);
    auto* data = static_cast<wchar_t*>(standin_appMalloc(units * sizeof(wchar_t), 8));
    text.copy(data, text.size());
    data[text.size()] = L'\0';
    names->Data = static_cast<FString*>(standin_appRealloc(names->Data, (names->Count + 1) * sizeof(FString), 8));
    names->Data[names->Count] = {data, units, units};
    names->Max = ++names->Count;
  }
}

// Makes an object of the class inside the outer, named after the class with
// the next free instance number.
STANDIN_ENTRY UObject* __cdecl standin_static_construct_object_body(UClass* cls, UObject* outer, std::uint32_t r0,
                                                                    std::uint32_t r1, std::uint32_t r2,
                                                                    std::uint32_t r3, std::uint32_t r4,
                                                                    std::uint32_t r5, std::uint32_t r6,
                                                                    std::uint32_t r7) {
  World& world = World::Get();
  UObject* made = nullptr;
  if (cls != nullptr) {
    const std::string className = world.Name(cls);
    std::string path = outer != nullptr ? world.FullName(outer) : std::string("Transient");
    path = path.substr(path.find(' ') + 1);
    const std::size_t serial = content::ConstructCalls().size();
    made = world.AddObject(className + " " + path + "." + className + "_" + std::to_string(serial));
    // A new object starts from its class's defaults, as the engine's do.
    if (UObject* defaults = cls->ClassDefaultObject; made != nullptr && defaults != nullptr) {
      const std::size_t bytes = std::min(_msize(made), _msize(defaults));
      if (bytes > sizeof(UObject)) std::memcpy(reinterpret_cast<std::uint8_t*>(made) + sizeof(UObject), reinterpret_cast<std::uint8_t*>(defaults) + sizeof(UObject), bytes - sizeof(UObject));
    }
  }
  content::ConstructCalls().push_back({cls, outer, {r0, r1, r2, r3, r4, r5, r6, r7}, made});
  return made;
}
