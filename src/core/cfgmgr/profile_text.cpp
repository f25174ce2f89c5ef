#include "core/cfgmgr/profile_text.h"

#include <algorithm>
#include <unordered_map>

namespace tarnivelle::cfgdetail {
namespace {

// The blanks the profile functions trim: ASCII white space and ^Z, the old
// end-of-file mark.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1a; }

std::wstring_view Trimmed(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Text up to its first NUL: what a copy of a C string keeps.
std::wstring_view UpToNul(std::wstring_view text) { return text.substr(0, text.find(L'\0')); }

}  // namespace

std::vector<ProfileSection> ParseProfileText(std::wstring_view text) {
  std::vector<ProfileSection> sections;
  ProfileSection* current = nullptr;  // lines before the first header go nowhere
  // Whether the section's last line was kept as an entry without a key: of
  // several such lines in a row the profile functions keep only the first.
  bool lastKeyEmpty = false;
  std::size_t next = 0;
  while (next < text.size()) {
    const std::size_t end = std::min(text.find_first_of(L"\r\n", next), text.size());
    const std::wstring_view line = Trimmed(text.substr(next, end - next));
    next = end + 1;
    if (line.empty()) continue;

    if (line.front() == L'[') {
      const std::size_t close = line.rfind(L']');
      if (close != std::wstring_view::npos && close > 0) {
        const std::wstring_view name = UpToNul(Trimmed(line.substr(1, close - 1)));
        if (name.empty()) {
          current = nullptr;  // a section without a name is never listed
        } else {
          sections.push_back({std::wstring(name), {}});
          current = &sections.back();
        }
        lastKeyEmpty = false;
        continue;
      }
      // A header without its "]" is read as an entry.
    }
    const std::size_t equals = line.find(L'=');
    std::wstring_view key = line.substr(0, equals);
    while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
    if (key.empty() && lastKeyEmpty) continue;
    lastKeyEmpty = key.empty() || key.front() == L'\0';
    if (current == nullptr) continue;

    key = UpToNul(key);
    if (!key.empty() && key.front() == L';') continue;
    if (equals == std::wstring_view::npos) {
      if (!key.empty()) current->entries.emplace_back(key);
      continue;
    }
    std::wstring_view value = line.substr(equals + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    std::wstring entry(key);
    entry += L'=';
    entry += UpToNul(value);
    current->entries.push_back(std::move(entry));
  }
  return sections;
}

std::vector<const std::vector<std::wstring>*> EntriesByListedName(const std::vector<ProfileSection>& sections,
                                                                  NameFold fold) {
  std::unordered_map<std::wstring, const std::vector<std::wstring>*> first;
  std::vector<const std::vector<std::wstring>*> entries;
  entries.reserve(sections.size());
  for (const ProfileSection& section : sections) {
    entries.push_back(first.try_emplace(fold(section.name), &section.entries).first->second);
  }
  return entries;
}

std::wstring ImportValue(const std::vector<ProfileSection>& sections, NameFold fold) {
  const std::wstring name = fold(L"import");
  const auto section = std::find_if(sections.begin(), sections.end(),
                                    [&](const ProfileSection& s) { return fold(s.name) == name; });
  if (section == sections.end()) return {};
  for (const std::wstring& entry : section->entries) {
    const std::size_t equals = entry.find(L'=');
    if (fold(std::wstring_view(entry).substr(0, equals)) != name) continue;
    if (equals == std::wstring::npos) return {};
    std::wstring_view value = std::wstring_view(entry).substr(equals + 1);
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::wstring(value);
  }
  return {};
}

}  // namespace tarnivelle::cfgdetail
