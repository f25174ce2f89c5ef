#include "core/http-client/handshake.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The trust stores built so far, newest last: one for each CA file and
// content in use, and a few more for settings that changed.
class TrustStores {
 public:
  static constexpr std::size_t kKept = 4;

  // A store for `caFile` whose content is `content`: the one built before,
  // or a new one. The caller takes a reference of its own.
  X509_STORE* Get(const std::string& caFile, const std::string& content) {
    std::string key = caFile;
    key.push_back('\0');
    key += content;
    std::lock_guard lock(mutex_);
    auto found = std::find_if(stores_.begin(), stores_.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == stores_.end()) {
      X509_STORE* store = Build(caFile, content);
      if (store == nullptr) return nullptr;
      if (stores_.size() == kKept) {
        X509_STORE_free(stores_.front().second);
        stores_.erase(stores_.begin());
      }
      stores_.emplace_back(std::move(key), store);
      found = stores_.end() - 1;
    }
    X509_STORE_up_ref(found->second);
    return found->second;
  }

 private:
  // The certificates (and revocation lists) of the CA file, as OpenSSL
  // reads a PEM file, and the system's roots. A CA file that holds none is
  // an error, found before the system's roots are loaded.
  static X509_STORE* Build(const std::string& caFile, const std::string& content) {
    STACK_OF(X509_INFO)* infos = nullptr;
    if (!caFile.empty()) {
      BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
      infos = bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
      BIO_free(bio);
      ERR_clear_error();
      const auto holdsOne = [](const X509_INFO* info) { return info->x509 != nullptr || info->crl != nullptr; };
      bool any = false;
      for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) any = any || holdsOne(sk_X509_INFO_value(infos, i));
      if (!any) {
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        return nullptr;
      }
    }
    X509_STORE* store = X509_STORE_new();
    bool added = store != nullptr;
    for (int i = 0; added && infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
      const X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr) added = X509_STORE_add_cert(store, info->x509) == 1;
      if (added && info->crl != nullptr) added = X509_STORE_add_crl(store, info->crl) == 1;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    if (!added) {
      X509_STORE_free(store);
      return nullptr;
    }
    httplib::detail::load_system_certs_on_windows(store);
    return store;
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, X509_STORE*>> stores_;
};

// Read as OpenSSL opens a file name (UTF-8); nothing when it cannot be.
std::optional<std::string> ReadCaFile(const std::string& caFile) {
  BIO* file = BIO_new_file(caFile.c_str(), "rb");
  if (file == nullptr) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  int got = 0;
  while ((got = BIO_read(file, buffer, sizeof(buffer))) > 0) content.append(buffer, static_cast<std::size_t>(got));
  BIO_free(file);
  return content;
}

}  // namespace

bool UseSharedTrustStore(SSL_CTX* context, const std::string& caFile) {
  if (context == nullptr) return false;
  std::string content;
  if (!caFile.empty()) {
    auto read = ReadCaFile(caFile);
    if (!read) return false;
    content = std::move(*read);
  }
  // Lives as long as the process: requests may still run as it ends.
  static auto* const stores = new TrustStores;
  X509_STORE* store = stores->Get(caFile, content);
  if (store == nullptr) return false;
  // The context takes a reference of its own.
  SSL_CTX_set1_cert_store(context, store);
  X509_STORE_free(store);
  return true;
}

// The handshake itself fails on a chain that leads to no trusted root or a
// certificate that does not name `host`. OpenSSL matches the name by the
// rules of RFC 6125: an address only against the certificate's IP entries, a
// host name against its DNS entries (wildcards in the left-most label), and
// against the Common Name only when it has no DNS entry.
bool PrepareHandshake(SSL_CTX* context, std::string host, HandshakeState& state) {
  if (context == nullptr) return false;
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
