#pragma once
// Looking objects up by full name in numbers. FindObject walks the object
// array for every name its cache does not hold, so looking up many names
// costs one walk each, and a missing name always costs a whole walk. The
// name index walks the array once and then answers any number of names,
// found or missing, for about one hash lookup each, for as long as the
// array is as it was.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Classes {

class UObject;
struct FName;

class ObjectNameIndex {
 public:
  static ObjectNameIndex& Instance();

  // Brings the index up to date with the object array. It first checks the
  // array's slots (which object each holds, and that object's name, outer
  // and class) against what was indexed; only when something changed does
  // it walk the array again and index every object by its full name.
  // Returns the index's generation, which moves on with each such walk, so
  // that a caller can tell whether a name it missed may be found now.
  std::uint32_t Refresh();
  // The first object, in slot order, whose full name equals `fullName`
  // ignoring ASCII case, as FindObject would find it, as of the last
  // Refresh; null when there is none. An object is checked against its
  // slot and its name before it is returned.
  UObject* Find(std::string_view fullName) const;

 private:
  ObjectNameIndex();

  // What the array's slots hold now, as one number.
  std::uint64_t SlotsFingerprint() const;
  void Build();
  // The hash of a full name, "<class name> <path>", as text.
  std::uint64_t HashOf(std::string_view fullName) const;
  // The same, of the object's full name as GetFullName would spell it;
  // false for an object that has none. Each object's path is hashed once
  // per build and continued by the objects inside it.
  bool HashFullName(const UObject& object, std::uint64_t& hash);
  // The hash state after the object's path ("Outermost.….Name").
  bool PathState(const UObject& object, std::uint64_t& state);
  void AddName(std::uint64_t& state, const UObject& named);

  // One object of the table: the high half of its name's hash, its slot.
  struct Entry {
    std::uint32_t tag;
    std::int32_t slot;  // -1: empty
  };

  mutable std::mutex mutex_;
  std::uint64_t seed_;
  // Open addressing on the low half of the hash; objects of one hash lie
  // along its probe run in slot order, as they were added in slot order.
  std::vector<Entry> table_;
  std::size_t objects_ = 0;  // entries used
  std::uint64_t indexed_ = 0;  // SlotsFingerprint() of the array indexed
  std::uint32_t generation_ = 0;
  // Scratch of Build: path and class-name states by slot (0: not yet), an
  // outer chain, the text of a wide name.
  std::vector<std::uint64_t> paths_;
  std::vector<std::uint64_t> classNames_;
  std::vector<const UObject*> outers_;
  std::string wide_;
};

// Walks of the object array by name since the process started: each
// FindObject search that its cache could not answer, and each time the name
// index was built. Tests and benchmarks count the cost of lookups in this
// unit, since a walk costs the same whatever it looks for.
std::uint64_t NamePasses();

namespace detail {
void CountNamePass();

// An object's name as GetName spells it, in two pieces: the table's text
// (narrowed into `wide` for a UTF-16 entry, else the entry's own bytes) and
// the instance suffix "_<Number - 1>", written into `suffix`. FindObject's
// matching and the name index both spell names through it, so that the
// index finds what FindObject finds.
struct NameSpelling {
  std::string_view text;
  std::string_view suffix;
};
NameSpelling SpellName(const FName& name, std::string& wide, char (&suffix)[16]);
}  // namespace detail

}  // namespace Classes
