/*
 * Runs the "-join" session on its own timers. ScheduleJoinSession reads the options into this
 * file's globals and sets a 1 ms thread timer. OnStart shows the window, adds the player, logs in,
 * opens and syncs the main menu, follows any links, then starts a 20 ms poll. OnPoll prints
 * through ReportNew each join, dialog and page that join::Recorded holds past the counts already
 * printed. It quits the message loop once the total reaches wanted or the deadline passes. The
 * counters only grow, so each record is printed once.
 */
#include "join_session.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standin/engine.h"
#include "standin/join.h"

namespace standin::game {
namespace {

// A GetTickCount64 time in milliseconds after which OnPoll gives up. It is set from -join-wait.
ULONGLONG deadline = 0;
std::size_t wanted = 1;
std::wstring linksFile;
// How many of each kind ReportNew has printed, which is also the index of the next one to print.
std::size_t joinsReported = 0;
std::size_t dialogsReported = 0;
std::size_t pagesReported = 0;

void Say(const std::wstring& line) {
  std::wprintf(L"game: %ls\n", line.c_str());
  // The flush after each line shows it at once even when stdout is a pipe.
  std::fflush(stdout);
}

// Upper-case hexadecimal digits of `value`, at least `digits` of them.
std::wstring Hex(std::size_t value, int digits) {
  std::wstring text;
  // Digits go in front, lowest first, until both the width and the value are used up. Hex(5, 2)
  // gives "05", Hex(0x98, 2) gives "98" and Hex(0x1A3, 2) gives "1A3".
  for (; digits > 0 || value != 0; --digits, value >>= 4) text.insert(text.begin(), L"0123456789ABCDEF"[value & 0xF]);
  return text;
}

// The whole parameter block by offset: engine strings as their text, the
// other words as signed integers, the match state byte and the bytes after
// it.
std::wstring BlockText(const join::JoinCall& call) {
  std::wstring line = L"listing";
  std::size_t at = 0;
  // An offset listed in call.texts is an engine string and takes 12 bytes; any other offset is a
  // 4-byte integer. A text at 0x00, for example, makes the next entry 0x0C.
  while (at < 0x98) {
    bool isText = false;
    for (const auto& entry : call.texts) isText = isText || entry.first == at;
    if (isText) {
      line += L" 0x" + Hex(at, 2) + L"=\"" + call.Text(at) + L"\"";
      at += 12;
    } else {
      line += L" 0x" + Hex(at, 2) + L"=" + std::to_wstring(call.Int(at));
      at += 4;
    }
  }
  // Byte 0x98 is printed alone, then bytes 0x99 to the end as one run of two hex digits each. The
  // block must be longer than 0x98 bytes.
  line += L" 0x98=" + std::to_wstring(call.block[0x98]) + L" 0x99-0x" + Hex(call.block.size() - 1, 2) + L"=";
  for (std::size_t rest = 0x99; rest < call.block.size(); ++rest) line += Hex(call.block[rest], 2);
  return line;
}

// Every JoinOnlineGame, dialog and page not yet printed; their total so far.
std::size_t ReportNew() {
  const join::Seen seen = join::Recorded();
  for (; joinsReported < seen.joins.size(); ++joinsReported) {
    const join::JoinCall& call = seen.joins[joinsReported];
    Say(L"JoinOnlineGame Guid=" + call.Text(0x00) + L" ServerName=" + call.Text(0x0C) + L" Map=" +
        call.Text(0x18) + L" Endpoint=" + call.Text(0x44) + L":" + std::to_wstring(call.Int(0x50)) +
        L" MatchState=" + std::to_wstring(call.block[0x98]));
    Say(BlockText(call));
  }
  for (; dialogsReported < seen.dialogs.size(); ++dialogsReported) {
    const join::Dialog& dialog = seen.dialogs[dialogsReported];
    Say(L"error dialog " + dialog.id + L": " + dialog.title);
  }
  for (; pagesReported < seen.opened.size(); ++pagesReported) Say(L"page opened: " + seen.opened[pagesReported]);
  // All three kinds count toward one total, so -join-count=3 is met by one join, one dialog and
  // one page.
  return joinsReported + dialogsReported + pagesReported;
}

void CALLBACK OnPoll(HWND, UINT, UINT_PTR timer, DWORD) {
  // ReportNew runs before the deadline check, so whatever arrived is still printed on the last
  // poll.
  const bool done = ReportNew() >= wanted;
  if (done || GetTickCount64() > deadline) {
    if (!done) Say(L"no join arrived");
    // The poll timer is killed before PostQuitMessage ends the message loop.
    KillTimer(nullptr, timer);
    PostQuitMessage(0);
  }
}

// The links of -join-links, as the player would follow them.
std::vector<std::wstring> ReadLinks(const std::wstring& file) {
  // The bytes are taken as UTF-16LE: each pair, low byte first, makes one unit, and a trailing odd
  // byte is dropped. A file that won't open gives no bytes and so no links.
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> links(1);
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const auto unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes[at]) |
                                           static_cast<unsigned char>(bytes[at + 1]) << 8);
    // Only '\n' splits links, so a '\r' before it stays in the link. The list starts with one
    // empty link to take the first units, and empty links are removed at the end.
    if (unit == L'\n') {
      links.emplace_back();
    } else {
      links.back() += unit;
    }
  }
  std::erase_if(links, [](const std::wstring& link) { return link.empty(); });
  return links;
}

void CALLBACK OnStart(HWND, UINT, UINT_PTR timer, DWORD) {
  // The start timer is killed at once, so OnStart runs only once.
  KillTimer(nullptr, timer);
  if (HWND window = FindWindowW(L"VantorStandinWindow", nullptr)) ShowWindow(window, SW_SHOW);
  join::AddLocalPlayer(standin_GEngine);
  join::ChangeLogin();
  join::OpenMainMenu();
  join::CompleteFullSync();
  if (!linksFile.empty()) {
    const std::vector<std::wstring> links = ReadLinks(linksFile);
    for (const std::wstring& link : links) join::FollowLink(link);
    Say(L"followed " + std::to_wstring(links.size()) + L" links");
  }
  Say(L"main menu open, waiting for a launcher");
  // With no window given, the system picks the timer's id and passes it to OnPoll, which uses it
  // in KillTimer.
  SetTimer(nullptr, 0, 20, &OnPoll);
}

// The value of "<option><value>" up to the next blank, or `fallback`.
std::wstring Option(const std::wstring& commandLine, const wchar_t* option, const std::wstring& fallback) {
  const std::size_t at = commandLine.find(option);
  if (at == std::wstring::npos) return fallback;
  const std::size_t from = at + std::wcslen(option);
  // The value runs from the end of the option to the next space, or with no space to the end:
  // "-join-wait=5000 -join" gives "5000". The first match anywhere in the line counts.
  return commandLine.substr(from, commandLine.find(L' ', from) - from);
}

}  // namespace

void ScheduleJoinSession(const wchar_t* commandLine) {
  if (commandLine == nullptr) return;
  const std::wstring text(commandLine);
  // "-join" is also found inside "-join-wait=" and the other options, so any of them turns the
  // session on.
  if (text.find(L"-join") == std::wstring::npos) return;
  // wcstoull and wcstoul read leading digits, and text with none gives 0. A wait of 0 makes the
  // deadline now, and a count of 0 ends at the first poll.
  deadline = GetTickCount64() + std::wcstoull(Option(text, L"-join-wait=", L"60000").c_str(), nullptr, 10);
  wanted = std::wcstoul(Option(text, L"-join-count=", L"1").c_str(), nullptr, 10);
  linksFile = Option(text, L"-join-links=", L"");
  // A thread timer's callback runs from the engine's message loop, after
  // start-up, on the game thread.
  SetTimer(nullptr, 0, 1, &OnStart);
}

}  // namespace standin::game
