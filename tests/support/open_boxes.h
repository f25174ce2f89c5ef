#pragma once
// The message boxes that processes show, and what they say. Used by the
// test programs' watchdog and by the stand-in game, which ends at once on a
// box: nobody is there to press OK. Header only, for the game's sake.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace tarnivelle::testing {

inline std::string Utf8OfWide(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

// A window's text, read without sending it a message: the thread that owns
// the box may be busy or stuck, and the reader must not wait for it.
inline std::string WindowTextOf(HWND window) {
  wchar_t text[2048] = {};
  InternalGetWindowText(window, text, static_cast<int>(std::size(text)));
  return Utf8OfWide(text);
}

namespace open_boxes_detail {

inline BOOL CALLBACK AppendStaticText(HWND child, LPARAM into) {
  wchar_t cls[16] = {};
  GetClassNameW(child, cls, static_cast<int>(std::size(cls)));
  if (_wcsicmp(cls, L"Static") == 0) *reinterpret_cast<std::string*>(into) += WindowTextOf(child);
  return TRUE;
}

struct Search {
  bool (*shows)(DWORD pid);
  std::vector<HWND> boxes;
};

inline BOOL CALLBACK CollectBox(HWND window, LPARAM into) {
  auto& search = *reinterpret_cast<Search*>(into);
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, static_cast<int>(std::size(cls)));
  if (std::wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (search.shows(pid)) search.boxes.push_back(window);
  return TRUE;
}

}  // namespace open_boxes_detail

// The box's message: the text of its static controls, in order.
inline std::string BoxText(HWND box) {
  std::string text;
  EnumChildWindows(box, &open_boxes_detail::AppendStaticText, reinterpret_cast<LPARAM>(&text));
  return text;
}

// The visible dialog boxes, message boxes among them, of the processes
// whose id `shows` accepts. Other programs running beside may show boxes of
// their own.
inline std::vector<HWND> VisibleBoxes(bool (*shows)(DWORD pid)) {
  open_boxes_detail::Search search{shows, {}};
  EnumWindows(&open_boxes_detail::CollectBox, reinterpret_cast<LPARAM>(&search));
  return search.boxes;
}

}  // namespace tarnivelle::testing
