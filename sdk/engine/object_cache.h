#pragma once
// The lookup cache behind FindObject. Only function and class names are kept,
// and an entry is trusted only after it is checked against the object array,
// so an unloaded or reused slot is never returned.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Classes {

class UObject;

class ObjectCache {
 public:
  static ObjectCache& Instance();

  // Names beginning "Function " or "Class " (case-sensitive).
  static bool IsCacheable(std::string_view fullName);

  UObject* Get(const std::string& fullName);
  void Put(const std::string& fullName, UObject* object);
  void Clear();

 private:
  struct Entry {
    UObject* Object;
    int32_t ObjectIndex;
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace Classes
