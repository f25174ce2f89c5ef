#pragma once
// Proves at every server login that this client runs the packages the
// server expects: the package fingerprint made at start-up keys an HMAC over
// the server's challenge, and the login URL carries it as the CID option.
// Without a fingerprint the client travels to no remote server.
#include <cstdint>
#include <string>

#include "core/detour/engine_detour.h"
#include "core/modulemgr/imodule.h"
#include "sdk/engine/guid.h"
#include "sdk/engine/layout.h"
#include "sdk/engine/object.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::base_add_contentcheck {

// The engine's travel URL, passed by value; the callee owns its buffers.
struct FURL {
  Classes::FRawString Protocol;
  Classes::FRawString Host;
  std::int32_t Port;
  Classes::FRawString Map;
  Classes::TRawArray<Classes::FRawString> Op;
  Classes::FRawString Portal;
  std::int32_t Valid;
};
SDK_ASSERT_SIZE(FURL, 0x44);
SDK_ASSERT_OFFSET(FURL, Host, 0x0C);
SDK_ASSERT_OFFSET(FURL, Port, 0x18);
SDK_ASSERT_OFFSET(FURL, Map, 0x1C);
SDK_ASSERT_OFFSET(FURL, Op, 0x28);
SDK_ASSERT_OFFSET(FURL, Portal, 0x34);
SDK_ASSERT_OFFSET(FURL, Valid, 0x40);

// Where a network connection keeps what the login reads.
inline constexpr std::size_t kConnectionStateOffset = 0x64;
inline constexpr std::size_t kConnectionSecondWordOffset = 0xB4;
inline constexpr std::size_t kConnectionChallengeOffset = 0xD8;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // this-call on free function types
using BrowseFn = std::int32_t __thiscall(Classes::UObject* engine, FURL url, Classes::FRawString* error);
using SendLoginFn = void __cdecl(Classes::UObject* connection, Classes::FRawString* response, Classes::FRawString* url,
                                 Classes::FGuid* playerId);
using ChallengeResponseFn = void __cdecl(Classes::UObject* connection);
using CloseFn = void __thiscall(Classes::UObject* connection);
#pragma GCC diagnostic pop

// The fingerprint of this process's packages (64 lowercase hexadecimal
// digits), empty when start-up could not make one; then FingerprintError
// says why. Written only while the interceptions are not in place.
const std::string& PackageFingerprint();
const std::string& FingerprintError();

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "client_base_add_contentcheck"; }

  // The login send: adds the proof to the URL and sends it, or closes the
  // connection when no proof can be made.
  static void SendLogin(Original<SendLoginFn> engine, Classes::UObject* connection, Classes::FRawString* response,
                        Classes::FRawString* url, Classes::FGuid* playerId);
  // The engine answers its own 8-digit part of a well-formed challenge; any
  // other challenge closes the connection.
  static void GetOnlineChallengeResponse(Original<ChallengeResponseFn> engine, Classes::UObject* connection);

 private:
  bool attached_ = false;
};

}  // namespace tarnivelle::modules::client::base_add_contentcheck
