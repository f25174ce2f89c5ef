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

// Sets the context up for a request to `host` (a name, an IPv4 address or
// a bracketed IPv6 address): verification against the system's roots and
// `caFile` (when named) and the host name, and `state` as what the
// callbacks report to. False when the CA file cannot be read or the host
// cannot be checked.
bool PrepareHandshake(SSL_CTX* context, std::string host, const std::string& caFile, HandshakeState& state);

}  // namespace tarnivelle::backend
