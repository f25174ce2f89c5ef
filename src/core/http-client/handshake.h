#pragma once
// The backend client's side of a TLS handshake, set up on the HTTP client's
// own TLS context before a request: the server's certificate and name
// checked by OpenSSL, no server name sent for an address, and the server's
// answer waited for as long as the request may last rather than the HTTP
// library's connect time-out per step.
#include <openssl/types.h>
#include <openssl/x509_vfy.h>

#include <functional>
#include <string>

namespace tarnivelle::backend {

// What one request's handshake needs to know, reached from OpenSSL's
// callbacks through the context; it outlives every connection of the
// request.
struct HandshakeState {
  // The first certificate error the chain's verification met.
  long verifyError = X509_V_OK;
  // False for an address, which RFC 6066 does not allow as a server name.
  bool sendServerName = true;
  // True once the request is stopped or past its deadline: a wait for the
  // server's bytes gives up then.
  std::function<bool()> ended;
};

// Gives the context the trusted roots for a request with `caFile` (empty:
// none beyond the system's): the system's trusted roots and the
// certificates in that file. Loading the system's roots costs a fifth of a
// second of processor time, so the store is built once for each CA file
// and its content and shared by every request's context. False when the CA
// file cannot be read or holds no certificate.
bool UseSharedTrustStore(SSL_CTX* context, const std::string& caFile);

// Sets the context up for a request to `host` (a name, an IPv4 address or
// a bracketed IPv6 address): verification of the chain against its trusted
// roots and of the host name, and `state` as what the callbacks report to.
// False when the host cannot be checked.
bool PrepareHandshake(SSL_CTX* context, std::string host, HandshakeState& state);

}  // namespace tarnivelle::backend
