#include "http-client/backend/test_backend.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tarnivelle::testing {
namespace {

// Each call makes a fresh key; the caller owns it and frees it with EVP_PKEY_free.
EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("test CA: no key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context names the issuer and the subject, which values such as "hash" for the subject key
  // identifier are derived from.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("test CA: bad extension " + value);
  // X509_add_ext keeps its own copy, so the local extension is freed at once.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

X509* NewCert(EVP_PKEY* key, const std::string& commonName, long serial) {
  X509* cert = X509_new();
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // Issuer name and signature are left to the caller: the root names itself, a server certificate
  // names the CA.
  return cert;
}

void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  BIO* file = BIO_new_file(path.string().c_str(), "w");
  if (file == nullptr) throw std::runtime_error("test CA: cannot write " + path.string());
  // A non-null cert is written as a certificate; otherwise the key is written, unencrypted.
  const int written = cert != nullptr ? PEM_write_bio_X509(file, cert)
                                      : PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  // The file is closed before the result is checked, so a failed write throws without leaving it
  // open.
  BIO_free(file);
  if (written != 1) throw std::runtime_error("test CA: cannot write " + path.string());
}

bool IsIpAddress(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

TestCa::TestCa(const std::filesystem::path& folder, const std::string& name) : folder_(folder) {
  std::filesystem::create_directories(folder);
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, name + " test CA", 1);
  // Self-signed: the issuer name is its own subject, and the extension context below uses the
  // certificate as its own issuer.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  ca_ = {folder / (name + "-ca.pem"), folder / (name + "-ca.key")};
  WritePem(ca_.cert, cert, nullptr);
  WritePem(ca_.key, nullptr, key);
  // Owned from here and freed in the destructor; Issue signs with key_ and names cert_ as issuer.
  key_ = key;
  cert_ = cert;
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

CertFiles TestCa::Issue(const std::string& fileStem, const std::vector<std::string>& names) const {
  std::string alternatives;
  for (const std::string& name : names) {
    if (!alternatives.empty()) alternatives += ",";
    alternatives += (IsIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  return Issue(fileStem, names.empty() ? fileStem : names.front(), alternatives);
}

CertFiles TestCa::Issue(const std::string& fileStem, const std::string& commonName,
                        const std::string& alternatives) const {
  // One counter for every TestCa in the process: serials run 101, 102, and so on across all calls.
  static long serial = 100;
  auto* caCert = static_cast<X509*>(cert_);
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, commonName, ++serial);
  X509_set_issuer_name(cert, X509_get_subject_name(caCert));
  AddExtension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
  if (!alternatives.empty()) AddExtension(cert, caCert, NID_subject_alt_name, alternatives);
  // Signed with the CA's key; the new key only goes into the server's key file.
  X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256());
  CertFiles files{folder_ / (fileStem + ".pem"), folder_ / (fileStem + ".key")};
  WritePem(files.cert, cert, nullptr);
  WritePem(files.key, nullptr, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

TestBackend::TestBackend(const CertFiles* tls) {
  if (tls != nullptr) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert.string().c_str(), tls->key.string().c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("test backend: server not valid");
  // The pattern ".*" sends every path to this handler, so an unknown path gets its 404 from the
  // table lookup below.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      // Empty for plain HTTP, and when the client sent no server name.
      const char* serverName = request.ssl != nullptr ? SSL_get_servername(request.ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
      requests_.push_back({request.path, request.get_header_value("Authorization"), serverName != nullptr ? serverName : ""});
      arrived_.notify_all();
      const auto it = answers_.find(request.path);
      if (it == answers_.end()) {
        answer.status = 404;
        answer.body = "{}";
      } else {
        answer = it->second;
      }
      // A slow answer ends early when the server shuts down.
      if (answer.delay.count() > 0) {
        // Only an EndDelays that runs after this snapshot releases this answer; the wait unlocks
        // the mutex, so other requests, Serve and waiters go on meanwhile. A 4 s delay ends after
        // 4 s, at EndDelays, or at shutdown, whichever comes first.
        const std::uint64_t ended = delaysEnded_;
        arrived_.wait_for(lock, answer.delay, [&] { return stopping_ || delaysEnded_ != ended; });
      }
    }
    // The answer was copied under the lock, so the response is built without it.
    response.status = answer.status;
    if (!answer.location.empty()) response.set_header("Location", answer.location);
    response.set_content(answer.body, "application/json");
  });
  // Bound before the listening thread starts, so port() is known once the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test backend: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The constructor returns only once the server accepts connections.
  server_->wait_until_ready();
}

TestBackend::~TestBackend() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a delayed handler cannot miss it between its check and its wait; it
    // then returns before stop waits on it.
    stopping_ = true;
    arrived_.notify_all();
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestBackend::origin(const std::string& host) const {
  const bool tls = dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr;
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void TestBackend::Serve(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier answer for the path; a request already past its lookup keeps the answer
  // it copied.
  answers_[path] = std::move(answer);
}

std::vector<SeenRequest> TestBackend::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestBackend::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The count covers every request since construction, so callers pass the size seen before plus
  // those awaited.
  return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void TestBackend::EndDelays() {
  std::lock_guard lock(mutex_);
  ++delaysEnded_;
  arrived_.notify_all();
}

LocalHttpsBackend::LocalHttpsBackend(const std::string& name)
    : folder_(std::filesystem::temp_directory_path() /
              ("tarnivelle-" + name + "-" + std::to_string(GetCurrentProcessId()))),
      ca_(std::make_unique<TestCa>(folder_, name)) {
  const CertFiles cert = ca_->Issue("backend", {"127.0.0.1"});
  server_ = std::make_unique<TestBackend>(&cert);
}

LocalHttpsBackend::~LocalHttpsBackend() {
  // Server first, then the authority, then the folder; a failed removal is ignored.
  server_.reset();
  ca_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string LocalHttpsBackend::Settings() const {
  // Example: "[tarnivelle.backend]\nca_file=<folder>/<name>-ca.pem\n".
  return "[tarnivelle.backend]\nca_file=" + ca_->caFile().string() + "\n";
}

}  // namespace tarnivelle::testing
