#pragma once
// A configuration file as the system's profile functions see it: its text
// decoded as they decode it, and names folded as they compare them.
#include <string>
#include <string_view>

namespace tarnivelle::cfgdetail {

// A file's text from its bytes: UTF-8 or UTF-16 after their byte-order
// mark, else the system's code page.
std::wstring DecodeProfileText(std::string_view bytes);

// Every letter upper-cased by the system's own table (the C library's
// "C" locale knows only 'a' to 'z').
std::wstring UpperCaseName(std::wstring_view name);

}  // namespace tarnivelle::cfgdetail
