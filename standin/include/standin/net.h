#pragma once
// The stand-in engine's travel and login: UGameEngine::Browse, the login
// send, the challenge-response function and UNetConnection::Close, at the
// bytes the engine address table looks for. Each records what reached it, so
// a test sees what the engine would have sent or dropped.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin/engine.h"

namespace standin::net {

// The travel URL, passed by value; the callee owns its buffers.
struct FURL {
  FString Protocol;
  FString Host;
  std::int32_t Port;
  FString Map;
  TArray<FString> Op;
  FString Portal;
  std::int32_t Valid;
};
static_assert(sizeof(FURL) == 0x44);

// A network connection, as far as the login reads it.
struct UNetConnection {
  std::uint8_t Unknown00[0x64];
  std::int32_t State;  // 1: closed
  std::uint8_t Unknown68[0xB4 - 0x68];
  std::int32_t SecondWord;  // 0 while a login may be sent
  std::uint8_t UnknownB8[0xD8 - 0xB8];
  FString Challenge;
  std::uint8_t UnknownE4[0x20];
};
static_assert(sizeof(UNetConnection) == 0x104);

struct Travel {
  std::wstring protocol, host, map, portal;
  std::int32_t port;
  std::vector<std::wstring> options;
};
struct Login {
  const UNetConnection* connection;
  std::wstring response;
  std::wstring url;
  std::array<std::uint8_t, 16> playerId;
  std::wstring challenge;  // the connection's challenge while the login went out
};

// What reached the engine's functions, in order.
struct Journal {
  std::vector<Travel> travels;
  std::vector<Login> logins;
  std::vector<std::wstring> answeredChallenges;  // as the challenge-response function saw them
  std::vector<const UNetConnection*> closes;
};
Journal& NetJournal();

// Engine memory through the stand-in's allocator.
FString MakeString(std::wstring_view text);  // an empty text gives the null form
void FreeString(FString& text);
FURL MakeUrl(std::wstring_view host, std::wstring_view map, const std::vector<std::wstring>& options);
std::wstring TextOf(const FString& text);

// The engine's calls, through the functions' entries (and so through any
// interception of them). Browse takes the URL by value: it owns it after.
std::int32_t Browse(UObject* engine, FURL url, FString* error);
void SendLogin(UNetConnection* connection, FString* response, FString* url, const std::uint8_t* playerId);
void GetOnlineChallengeResponse(UNetConnection* connection);

// "-login=<host>" on the command line: the engine travels to the host and
// logs in as it does when the server's challenge arrives ("-challenge=<text>"
// gives the challenge; one of the extended form by default), then prints
// what it sent, or that it dropped the connection, on the standard output.
// Nothing without the option.
void RunLoginScenario(UObject* engine, const wchar_t* commandLine);

}  // namespace standin::net
