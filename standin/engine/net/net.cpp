// The bodies of the stand-in's travel and login functions (net_code.S holds
// their entries).
#include "standin/net.h"

#include <cstdio>
#include <cstring>

namespace standin::net {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
extern "C" {
// Entries defined in net_code.S. Browse takes the FURL by value under thiscall, and its body frees
// the URL's strings.
std::int32_t __attribute__((thiscall)) standin_Browse(UObject* engine, FURL url, FString* error);
void __cdecl standin_SendLogin(UNetConnection* connection, FString* response, FString* url, const std::uint8_t* id);
void __cdecl standin_GetOnlineChallengeResponse(UNetConnection* connection);
}
#pragma GCC diagnostic pop

// One journal for the process. RunLoginScenario clears it, and the bodies below append to it.
Journal& NetJournal() {
  static Journal journal;
  return journal;
}

// An empty view gives a null FString with no allocation. Otherwise the string is allocated through
// standin_appMalloc, so the engine's allocator can free it, and Count and Max include the
// terminator; for example, "abc" gives 4.
FString MakeString(std::wstring_view text) {
  if (text.empty()) return {nullptr, 0, 0};
  const auto count = static_cast<std::int32_t>(text.size() + 1);
  auto* data = static_cast<wchar_t*>(standin_appMalloc(static_cast<std::uint32_t>(count * sizeof(wchar_t)), 8));
  std::memcpy(data, text.data(), text.size() * sizeof(wchar_t));
  data[text.size()] = L'\0';
  return {data, count, count};
}

// Leaves the string empty, so a second call finds Data null and frees nothing.
void FreeString(FString& text) {
  if (text.Data != nullptr) standin_appFree(text.Data);
  text = {nullptr, 0, 0};
}

// The protocol is always "unreal" and the port 7777, and Portal stays empty. The option array
// comes from the engine allocator, because standin_browse_body frees it with standin_appFree.
FURL MakeUrl(std::wstring_view host, std::wstring_view map, const std::vector<std::wstring>& options) {
  FURL url{};
  url.Protocol = MakeString(L"unreal");
  url.Host = MakeString(host);
  url.Port = 7777;
  url.Map = MakeString(map);
  if (!options.empty()) {
    const auto count = static_cast<std::int32_t>(options.size());
    url.Op.Data = static_cast<FString*>(standin_appMalloc(static_cast<std::uint32_t>(count * sizeof(FString)), 8));
    for (std::int32_t i = 0; i < count; ++i) url.Op.Data[i] = MakeString(options[static_cast<std::size_t>(i)]);
    url.Op.Count = url.Op.Max = count;
  }
  url.Valid = 1;
  return url;
}

// Empty for null data or a non-positive Count. The text stops at the first null within Count.
std::wstring TextOf(const FString& text) {
  if (text.Data == nullptr || text.Count <= 0) return {};
  return std::wstring(text.Data, wcsnlen(text.Data, static_cast<std::size_t>(text.Count)));
}

// Thin forwards to the assembly entries, which reach the bodies in the extern "C" block below.
std::int32_t Browse(UObject* engine, FURL url, FString* error) { return standin_Browse(engine, url, error); }
void SendLogin(UNetConnection* connection, FString* response, FString* url, const std::uint8_t* playerId) {
  standin_SendLogin(connection, response, url, playerId);
}
void GetOnlineChallengeResponse(UNetConnection* connection) { standin_GetOnlineChallengeResponse(connection); }

namespace {

// The text after `option` up to the next blank, or nothing.
std::wstring OptionValue(std::wstring_view commandLine, std::wstring_view option) {
  // The value runs to the next space or to the end of the line. For example, "-login=host -x"
  // gives "host", and a missing option gives an empty string.
  const std::size_t at = commandLine.find(option);
  if (at == std::wstring_view::npos) return {};
  const std::wstring_view rest = commandLine.substr(at + option.size());
  return std::wstring(rest.substr(0, rest.find(L' ')));
}

}  // namespace

// Without a -login= value this does nothing. Otherwise it travels, answers the challenge and sends
// a login, printing each outcome.
void RunLoginScenario(UObject* engine, const wchar_t* commandLine) {
  const std::wstring host = OptionValue(commandLine != nullptr ? commandLine : L"", L"-login=");
  if (host.empty()) return;
  std::wstring challenge = OptionValue(commandLine, L"-challenge=");
  if (challenge.empty()) challenge = L"5eC0FD5a.ZPI4.0123456789abcdef0123456789abcdef";

  // Clears earlier travels, logins, challenges and closes, so the checks below see only this run.
  NetJournal() = {};
  FString error = MakeString(L"");
  // The temporary URL is handed over by value. Browse's body frees its strings and option array,
  // so nothing here frees them again.
  const std::int32_t travelled = Browse(engine, MakeUrl(host, L"VS-Arena", {L"Name=Pilot", L"CID=stale"}), &error);
  std::printf("login: travel to %ls %s%ls\n", host.c_str(), travelled != 0 ? "went" : "was refused: ",
              TextOf(error).c_str());
  FreeString(error);
  // A refused travel ends the scenario before any connection is made.
  if (travelled == 0) return;

  // Zero-initialised, so State starts at 0. A close during the challenge sets it to 1 and the
  // login is skipped.
  UNetConnection connection{};
  connection.Challenge = MakeString(challenge);
  GetOnlineChallengeResponse(&connection);
  FString response = MakeString(L"engine-response");
  FString url = MakeString(L"VS-Arena?Name=Pilot?Team=1");
  // Only the first eight bytes are given; the remaining eight are zero.
  const std::uint8_t playerId[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  if (connection.State != 1) SendLogin(&connection, &response, &url, playerId);
  // An empty login list means the connection was closed, or SendLogin reached no recording body.
  if (!NetJournal().logins.empty()) {
    std::printf("login: sent %ls\n", NetJournal().logins.back().url.c_str());
  } else {
    std::printf("login: connection closed, nothing sent\n");
  }
  std::fflush(stdout);
  // These three strings were made here and are never taken over by the calls, so they are freed
  // here.
  FreeString(url);
  FreeString(response);
  FreeString(connection.Challenge);
}

extern "C" {

// The engine travels, then lets the URL go: it owns a by-value URL.
std::int32_t __cdecl standin_browse_body(UObject*, FURL* url, FString*) {
  // Copies every part of the URL into the journal before freeing each string and the option array.
  // The function returns 1 in every case, so a travel through this body is never refused.
  Travel travel{TextOf(url->Protocol), TextOf(url->Host), TextOf(url->Map), TextOf(url->Portal), url->Port, {}};
  for (std::int32_t i = 0; i < url->Op.Count; ++i) {
    travel.options.push_back(TextOf(url->Op.Data[i]));
    FreeString(url->Op.Data[i]);
  }
  if (url->Op.Data != nullptr) standin_appFree(url->Op.Data);
  for (FString* text : {&url->Protocol, &url->Host, &url->Map, &url->Portal}) FreeString(*text);
  NetJournal().travels.push_back(std::move(travel));
  return 1;
}

// Records the response, the URL, the 16 id bytes and the challenge the connection held at send
// time.
void __cdecl standin_send_login_body(UNetConnection* connection, FString* response, FString* url, const std::uint8_t* id) {
  Login login{connection, TextOf(*response), TextOf(*url), {}, TextOf(connection->Challenge)};
  std::memcpy(login.playerId.data(), id, login.playerId.size());
  NetJournal().logins.push_back(std::move(login));
}

// A null connection is recorded as "(none)".
void __cdecl standin_challenge_response_body(UNetConnection* connection) {
  NetJournal().answeredChallenges.push_back(connection != nullptr ? TextOf(connection->Challenge) : L"(none)");
}

// State 1 is what RunLoginScenario tests to skip sending the login.
void __cdecl standin_close_body(UNetConnection* connection) {
  connection->State = 1;
  NetJournal().closes.push_back(connection);
}

}  // extern "C"

}  // namespace standin::net
