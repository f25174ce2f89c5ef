#pragma once
// The text of an INI file read the way the system's profile functions read
// it, in one pass: the section names they list and, for each, the entries
// they return for it. No system header.
#include <string>
#include <string_view>
#include <vector>

namespace tarnivelle::cfgdetail {

struct ProfileSection {
  std::wstring name;
  // "key=value", or "key" for a line without "=", as the section read gives
  // them: blanks around "=" and at the ends removed, blank lines and
  // comment lines (";" first) left out.
  std::vector<std::wstring> entries;
};

// Every section that has a name, in file order (a name may repeat). Lines
// before the first section header belong to no listed section.
std::vector<ProfileSection> ParseProfileText(std::wstring_view text);

// A name as the system compares section names and keys: every letter in
// one case, as the system's own case table has it.
using NameFold = std::wstring (*)(std::wstring_view name);

// The entries the section read gives for each listed name: those of the
// first section whose name equals it, letter case aside. One entry list per
// section of `sections`, in the same order.
std::vector<const std::vector<std::wstring>*> EntriesByListedName(const std::vector<ProfileSection>& sections,
                                                                  NameFold fold);

// What the profile string read gives for key "import" of section "import":
// in the first section of that name, the value of the first entry of that
// key, letter case aside, without one pair of matching quotes around it;
// "" when there is none.
std::wstring ImportValue(const std::vector<ProfileSection>& sections, NameFold fold);

}  // namespace tarnivelle::cfgdetail
