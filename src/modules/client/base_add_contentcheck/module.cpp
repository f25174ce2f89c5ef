/*
 * Hooks the engine's login path so every server login carries the package proof. OnInit computes
 * the fingerprint once, then attaches detours on travel, the challenge response and the login
 * send. The fingerprint and its error are shared globals: those detours read them, and they are
 * written only before attach or after a successful detach. Browse refuses travel with a host when
 * there is no fingerprint, and GetOnlineChallengeResponse lets the engine answer only the
 * challenge's first 8 digits. SendLogin computes the HMAC proof and sends the login with the URL
 * carrying it, or closes the connection on any failure.
 */
#include "modules/client/base_add_contentcheck/module.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/logmgr/log.h"
#include "core/logmgr/paced_lines.h"
#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"
#include "core/utils/text.h"
#include "core/utils/utils.h"
#include "modules/client/base_add_contentcheck/fingerprint.h"
#include "modules/client/base_add_contentcheck/login_proof.h"

namespace tarnivelle::modules::client::base_add_contentcheck {
namespace {

// Engine strings are reinterpreted between wchar_t and char16_t buffers below, which needs both to
// be 16-bit units.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "engine strings are UTF-16");

std::string g_packageFingerprint;
std::string g_fingerprintError;

BrowseFn* Real_Browse = nullptr;
SendLoginFn* Real_SendLogin = nullptr;
ChallengeResponseFn* Real_GetOnlineChallengeResponse = nullptr;
CloseFn* Real_Close = nullptr;

// A server may send the client from one connection to the next, each with
// a challenge: the refusals' lines are paced, and those of the responses
// sent.
PacedLines g_refusalLines;
PacedLines g_sentLines;

void ComputeStartupFingerprint() {
  // Both are cleared first, so a failure leaves the fingerprint empty and only the error set,
  // which is the state that Mine_Browse and SendLogin refuse on.
  g_packageFingerprint.clear();
  g_fingerprintError.clear();
  const auto start = std::chrono::steady_clock::now();
  try {
    const auto folder = utils::GetGameDirectory() / kPackageFolder;
    const FingerprintResult result = ComputeFingerprint(folder, ParseSelection(kPackageSelection));
    g_packageFingerprint = result.fingerprint;
    // Start-up waits for this, so how long it took is worth a line.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    LOG_INFO("ContentCheck [INFO]: Fingerprinted {} packages ({} bytes) in {:.2f} s.", result.packageCount,
             result.totalSize, took.count());
  } catch (const std::exception& e) {
    g_fingerprintError = e.what();
    // The text names packages and paths, which are anybody's to name.
    LOG_CRITICAL("ContentCheck [CRIT]: {}", utils::QuotedText(g_fingerprintError));
  }
}

std::int32_t ConnectionWord(Classes::UObject* connection, std::size_t offset) {
  std::int32_t word;
  // memcpy reads the 4 bytes at the offset without assuming anything about their alignment or
  // type.
  std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(connection) + offset, sizeof(word));
  return word;
}

// This is a reference into the connection object itself, so a write through it changes the
// challenge the engine reads later.
Classes::FRawString& ChallengeOf(Classes::UObject* connection) {
  return *reinterpret_cast<Classes::FRawString*>(reinterpret_cast<std::uint8_t*>(connection) +
                                                 kConnectionChallengeOffset);
}

std::u16string_view TextOf(const Classes::FRawString& text, std::size_t maxLength) {
  return NativeStringView(reinterpret_cast<const char16_t*>(text.Data), text.Count, text.Max, maxLength);
}

Classes::FString EngineText(std::u16string_view text) {
  // A string_view carries no terminator, so the text is copied into a wstring to get a terminated
  // buffer for the FString constructor.
  const std::wstring wide(reinterpret_cast<const wchar_t*>(text.data()), text.size());
  return Classes::FString(wide.c_str());
}

// The callee owns a URL passed by value: a refused travel frees it.
void ReleaseUrl(FURL& url) {
  // Frees each option's buffer, then the option array, then the four other string fields; Port and
  // Valid hold no buffers.
  for (std::int32_t i = 0; i < url.Op.Count; ++i) Classes::detail::EngineFree(url.Op.Data[i].Data);
  Classes::detail::EngineFree(url.Op.Data);
  for (Classes::FRawString* text : {&url.Protocol, &url.Host, &url.Map, &url.Portal}) {
    Classes::detail::EngineFree(text->Data);
  }
}

void RemoveCidOptions(FURL& url) {
  // Find them all before changing anything, so a throw leaves the URL whole.
  std::vector<std::int32_t> doomed;
  // Indexes are collected from the highest down, so removing one entry shifts only entries already
  // handled and every stored index stays right. ToString may throw here, while nothing has been
  // freed yet.
  for (std::int32_t i = url.Op.Count - 1; i >= 0; --i) {
    if (IsCidOption(url.Op.Data[i].ToString())) doomed.push_back(i);
  }
  for (const std::int32_t i : doomed) {
    Classes::detail::EngineFree(url.Op.Data[i].Data);
    // Moves the Count - i - 1 entries after i down one slot. For example, with 4 options and i =
    // 1, entries 2 and 3 move to slots 1 and 2.
    std::memmove(&url.Op.Data[i], &url.Op.Data[i + 1], static_cast<std::size_t>(url.Op.Count - i - 1) * sizeof(url.Op.Data[0]));
    --url.Op.Count;
  }
}

std::int32_t Mine_Browse(Original<BrowseFn> engine, Classes::UObject* self, FURL url, Classes::FRawString* error) {
  // Travel with an empty host goes through untouched.
  if (url.Host.ToString().empty()) return engine(self, url, error);
  if (g_packageFingerprint.empty()) {
    const std::string& message = g_fingerprintError.empty() ? std::string("Package fingerprint is unavailable.")
                                                            : g_fingerprintError;
    // The refusal reports the start-up error, or a fixed message when there is none, through the
    // engine's error out-parameter.
    if (error != nullptr) error->CopyFrom(Classes::FString(message).Raw());
    // The engine is never called on this path, so the by-value URL's buffers are freed here.
    ReleaseUrl(url);
    return 0;
  }
  // Any CID option already in the travel URL is dropped; the option the login carries is the one
  // SendLogin adds.
  RemoveCidOptions(url);
  return engine(self, url, error);
}

// Both refuse whatever they throw: a travel or a login that could not be
// checked must not go out unchecked.
using BrowseDetour = EngineDetour<BrowseFn, &Mine_Browse, DetourWrites::Journaled, DetourFallback::Nothing>;
using SendLoginDetour = EngineDetour<SendLoginFn, &Module::SendLogin, DetourWrites::Journaled, DetourFallback::Nothing>;
using ChallengeResponseDetour = EngineDetour<ChallengeResponseFn, &Module::GetOnlineChallengeResponse>;
using LoginDetours = DetourGroup<BrowseDetour, SendLoginDetour, ChallengeResponseDetour>;

}  // namespace

const std::string& PackageFingerprint() { return g_packageFingerprint; }
const std::string& FingerprintError() { return g_fingerprintError; }

bool Module::OnInit() {
  // The fingerprint is computed before the detours attach, so the globals are never written while
  // a detour may read them.
  ComputeStartupFingerprint();

  Real_Browse = ptrmgr::instance().get<BrowseFn*>(ptr::unreal_ugameengine_browse);
  Real_SendLogin = ptrmgr::instance().get<SendLoginFn*>(ptr::unreal_control_sendlogin);
  Real_GetOnlineChallengeResponse = ptrmgr::instance().get<ChallengeResponseFn*>(ptr::unreal_appgetonlinechallengeresponse);
  Real_Close = ptrmgr::instance().get<CloseFn*>(ptr::unreal_unetconnection_close);
  // Any missing engine function makes OnInit return false before anything is attached.
  GUARD_NOASSERT(!Real_Browse, false);
  GUARD_NOASSERT(!Real_SendLogin, false);
  GUARD_NOASSERT(!Real_GetOnlineChallengeResponse, false);
  GUARD_NOASSERT(!Real_Close, false);

  // A refused attach logs which function and why.
  const DetourResult attach = AttachDetour<LoginDetours>(
      BrowseDetour::Target{Real_Browse, "UGameEngine::Browse"}, SendLoginDetour::Target{Real_SendLogin, "SendLogin"},
      ChallengeResponseDetour::Target{Real_GetOnlineChallengeResponse, "appGetOnlineChallengeResponse"});
  attached_ = static_cast<bool>(attach);
  GuardTransaction(attach, "!attached_");
  return attached_;
}

bool Module::OnShutdown() {
  // Held-back lines are written whether or not the detours were ever attached.
  WriteHeldBack(g_refusalLines, "The content check");
  WriteHeldBack(g_sentLines, "The content check's responses");
  if (!attached_) return true;
  const DetourResult detach = LoginDetours::Detach();
  GuardTransaction(detach, "::DetourTransactionCommit() != 0L");
  // After a failed detach the detours may still run, so attached_ and the globals are kept as they
  // were and shutdown reports the failure.
  if (!detach) return false;
  attached_ = false;
  g_packageFingerprint.clear();
  g_fingerprintError.clear();
  return true;
}

void Module::GetOnlineChallengeResponse(Original<ChallengeResponseFn> engine, Classes::UObject* connection) {
  if (connection == nullptr) return engine(connection);
  Classes::FRawString& challenge = ChallengeOf(connection);
  try {
    // The limit of 64 units leaves room for the 46-unit challenge; TextOf throws on a malformed
    // buffer.
    const std::u16string_view text = TextOf(challenge, 64);
    // Called only to validate the challenge; its random value is not needed here.
    ParseNativeChallenge(text);
    // The engine answers only its own part, as for a server without the check.
    const Classes::FString enginePart = EngineText(text.substr(0, kEngineChallengeLength));
    // Swap restores the full challenge in its destructor, both when the engine returns and when it
    // throws. Swap is declared after enginePart, so it is destroyed first and the field never
    // points at enginePart's freed buffer.
    struct Swap {
      Classes::FRawString& field;
      Classes::FRawString full;
      ~Swap() { field = full; }
    } swap{challenge, challenge};
    // For the duration of the engine call, the connection's challenge is only the 8-digit part.
    challenge = enginePart.Raw();
    engine(connection);
  } catch (const std::exception& e) {
    TARNIVELLE_PACED_LOG(g_refusalLines, spdlog::level::warn, "ContentCheck [FAIL]: Rejected response: {}",
                         utils::QuotedText(e.what()));
    // A malformed challenge gets no answer at all; the connection is closed instead.
    Real_Close(connection);
  }
}

void Module::SendLogin(Original<SendLoginFn> engine, Classes::UObject* connection, Classes::FRawString* response,
                       Classes::FRawString* url, Classes::FGuid* playerId) {
  // Declared outside the try so its buffer stays alive through the engine call below.
  Classes::FString loginUrl;
  try {
    // The state word must not be 1 and the second word must be 0 before the login is built. A null
    // pointer is refused the same way.
    if (connection == nullptr || ConnectionWord(connection, kConnectionStateOffset) == 1 ||
        ConnectionWord(connection, kConnectionSecondWordOffset) != 0 || response == nullptr || url == nullptr ||
        playerId == nullptr) {
      throw std::runtime_error("Invalid native login arguments/state");
    }
    const std::string randomValue = ParseNativeChallenge(TextOf(ChallengeOf(connection), 64));
    PlayerId id;
    // The FGuid's 16 bytes are copied as they lie in memory, which is the form LoginMessage
    // appends.
    std::memcpy(id.data(), playerId, id.size());
    // Throws when start-up left no fingerprint, and the handler below then closes the connection.
    const std::string proof = ComputeLoginResponse(id, g_packageFingerprint, randomValue);
    loginUrl = EngineText(BuildLoginUrl(TextOf(*url, kMaxLoginUrlLength), proof));
    // The engine's allocator gave no buffer: the login goes without its proof or not at all.
    if (loginUrl.Raw().Data == nullptr) throw std::bad_alloc();
  } catch (const std::exception& e) {
    TARNIVELLE_PACED_LOG(g_refusalLines, spdlog::level::warn, "ContentCheck [FAIL]: Got rejected: {}",
                         utils::QuotedText(e.what()));
    if (connection != nullptr) Real_Close(connection);
    return;
  }
  // The engine's own response went out over the first 8 characters.
  Classes::FRawString& challenge = ChallengeOf(connection);
  // ParseNativeChallenge above proved the challenge has 46 units, so index 8 is in range. A Count
  // of 9 covers the 8 digits and the new terminator.
  challenge.Data[kEngineChallengeLength] = L'\0';
  challenge.Count = kEngineChallengeLength + 1;
  // Only the URL is replaced; the engine still gets the caller's response and player identifier.
  Classes::FRawString sent = loginUrl.Raw();
  engine(connection, response, &sent, playerId);
  TARNIVELLE_PACED_LOG(g_sentLines, spdlog::level::debug, "ContentCheck [OKAY]: Sent response.");
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::base_add_contentcheck
