#include "core/http-client/handshake.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>

namespace tarnivelle::backend {
namespace {

// How long one wait for the server's bytes lasts before the request is
// asked again whether it has ended.
constexpr std::chrono::milliseconds kWaitStep{100};

HandshakeState* StateOf(const SSL* ssl) {
  return static_cast<HandshakeState*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

int RecordVerifyError(int ok, X509_STORE_CTX* store) {
  if (ok != 0) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  HandshakeState* state = ssl != nullptr ? StateOf(ssl) : nullptr;
  if (state != nullptr && state->verifyError == X509_V_OK) state->verifyError = X509_STORE_CTX_get_error(store);
  return ok;
}

// Whether the socket has bytes (or its end) to read within `wait`; an error
// counts as readable, and the read that follows tells it.
void WaitReadable(int fd, std::chrono::milliseconds wait) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(fd), &readable);
  timeval limit{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
  select(0, &readable, nullptr, nullptr, &limit);
}

// The read side of a request's connection. During the handshake the socket
// does not block: instead of "try again", which sends the HTTP library into
// a wait of at most its connect time-out per step (started anew after each
// byte a server drips, and too short for a server that takes the
// connection late), the server's bytes are waited for here, for as long as
// the request may last. Once the handshake is done the socket blocks and
// reads pass straight through.
int WaitingRead(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  BIO* next = BIO_next(bio);
  auto* state = static_cast<HandshakeState*>(BIO_get_data(bio));
  if (next == nullptr || state == nullptr) return 0;
  for (;;) {
    const int got = BIO_read(next, out, size);
    if (got > 0 || !BIO_should_retry(next)) {
      BIO_copy_next_retry(bio);
      return got;
    }
    // No retry flag: the handshake fails, and the request says why.
    if (state->ended && state->ended()) return -1;
    const int fd = BIO_get_fd(next, nullptr);
    if (fd < 0) return -1;
    WaitReadable(fd, kWaitStep);
  }
}

int PassWrite(BIO* bio, const char* in, int size) {
  BIO_clear_retry_flags(bio);
  BIO* next = BIO_next(bio);
  if (next == nullptr) return 0;
  const int written = BIO_write(next, in, size);
  BIO_copy_next_retry(bio);
  return written;
}

long PassControl(BIO* bio, int command, long number, void* pointer) {
  BIO* next = BIO_next(bio);
  return next != nullptr ? BIO_ctrl(next, command, number, pointer) : 0;
}

int CreateFilter(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

struct WaitingReads {
  int type = 0;
  BIO_METHOD* method = nullptr;
};

const WaitingReads& WaitingReadsMethod() {
  static const WaitingReads reads = [] {
    WaitingReads made;
    made.type = BIO_get_new_index() | BIO_TYPE_FILTER;
    made.method = BIO_meth_new(made.type, "backend request reads");
    if (made.method != nullptr) {
      BIO_meth_set_read(made.method, &WaitingRead);
      BIO_meth_set_write(made.method, &PassWrite);
      BIO_meth_set_ctrl(made.method, &PassControl);
      BIO_meth_set_create(made.method, &CreateFilter);
    }
    return made;
  }();
  return reads;
}

// Runs as the handshake starts, before the client's first message is made:
// the one hook there is between the HTTP library setting its connection
// up and the handshake's first read.
void OnHandshakeStart(const SSL* constSsl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  HandshakeState* state = StateOf(constSsl);
  if (state == nullptr) return;
  SSL* ssl = const_cast<SSL*>(constSsl);
  // The HTTP library names the host it connects to, address or not.
  if (!state->sendServerName) SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, nullptr);
  const WaitingReads& reads = WaitingReadsMethod();
  BIO* socket = SSL_get_rbio(ssl);
  if (reads.method == nullptr || socket == nullptr || BIO_method_type(socket) == reads.type) return;
  BIO* filter = BIO_new(reads.method);
  if (filter == nullptr) return;
  BIO_set_data(filter, state);
  // The socket's BIO is also the write side: the filter's chain holds a
  // reference of its own, which replacing the read side gives up again.
  BIO_up_ref(socket);
  BIO_push(filter, socket);
  SSL_set0_rbio(ssl, filter);
}

}  // namespace

// The handshake itself fails on a chain that leads to no trusted root or a
// certificate that does not name `host`. OpenSSL matches the name by the
// rules of RFC 6125: an address only against the certificate's IP entries, a
// host name against its DNS entries (wildcards in the left-most label), and
// against the Common Name only when it has no DNS entry.
bool PrepareHandshake(SSL_CTX* context, std::string host, const std::string& caFile, HandshakeState& state) {
  if (context == nullptr) return false;
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  httplib::detail::load_system_certs_on_windows(store);
  if (!caFile.empty() && X509_STORE_load_file(store, caFile.c_str()) != 1) {
    ERR_clear_error();
    return false;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  state.sendServerName = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1;
  if (state.sendServerName) {
    ERR_clear_error();
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return false;
  }
  SSL_CTX_set_app_data(context, &state);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &RecordVerifyError);
  SSL_CTX_set_info_callback(context, &OnHandshakeStart);
  return true;
}

}  // namespace tarnivelle::backend
