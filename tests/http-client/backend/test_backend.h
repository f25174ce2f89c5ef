#pragma once
// A local backend for tests and the demo: an HTTP or HTTPS server on
// 127.0.0.1 in this process, with a certificate authority and server
// certificates made on the spot with OpenSSL. Nothing machine-wide changes:
// the files live in a folder the caller names.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tarnivelle::testing {

// A certificate and its key, as PEM files.
struct CertFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A certificate authority of its own: `Issue` makes server certificates for
// the given names (IP addresses or host names) signed by it.
class TestCa {
 public:
  // Writes <name>-ca.pem and its key into `folder`.
  TestCa(const std::filesystem::path& folder, const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::filesystem::path& caFile() const { return ca_.cert; }
  // Common Name the first of `names`, every name an alternative name (IP
  // addresses as IP entries, the others as DNS entries).
  CertFiles Issue(const std::string& fileStem, const std::vector<std::string>& names) const;
  // The Common Name and the alternative names as written (OpenSSL's form,
  // such as "DNS:a.test,IP:127.0.0.1"; empty: none).
  CertFiles Issue(const std::string& fileStem, const std::string& commonName, const std::string& alternatives) const;

 private:
  std::filesystem::path folder_;
  CertFiles ca_;
  void* key_ = nullptr;   // EVP_PKEY
  void* cert_ = nullptr;  // X509
};

// What the server answers for one path.
struct Answer {
  int status = 200;
  std::string body;
  std::string location;  // a Location header, for redirects
  std::chrono::milliseconds delay{0};
};

// One request as the server saw it.
struct SeenRequest {
  std::string path;
  std::string authorization;
  // The server name the client sent in its TLS handshake; empty: none.
  std::string serverName;
};

class TestBackend {
 public:
  // Plain HTTP without `tls`.
  explicit TestBackend(const CertFiles* tls = nullptr);
  ~TestBackend();
  TestBackend(const TestBackend&) = delete;
  TestBackend& operator=(const TestBackend&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http).
  std::string origin(const std::string& host = "127.0.0.1") const;

  // Answers `path` with `answer` from now on; unknown paths get 404.
  void Serve(const std::string& path, Answer answer);
  std::vector<SeenRequest> Requests() const;
  // Waits up to `limit` until at least `count` requests arrived.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;
  // The delayed answers now waiting go out at once.
  void EndDelays();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, Answer> answers_;
  std::vector<SeenRequest> requests_;
  bool stopping_ = false;
  std::uint64_t delaysEnded_ = 0;  // how many times EndDelays ran
};

// A backend on 127.0.0.1 over HTTPS whose certificate authority is its own,
// in a folder of the temporary folder that goes with it. The library trusts
// it through the settings text `Settings` returns.
class LocalHttpsBackend {
 public:
  // `name` keeps the folders of different test programs apart.
  explicit LocalHttpsBackend(const std::string& name);
  ~LocalHttpsBackend();
  LocalHttpsBackend(const LocalHttpsBackend&) = delete;
  LocalHttpsBackend& operator=(const LocalHttpsBackend&) = delete;

  TestBackend& server() { return *server_; }
  const std::filesystem::path& caFile() const { return ca_->caFile(); }
  // The settings section naming the authority's file as the one to trust.
  std::string Settings() const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<TestBackend> server_;
};

}  // namespace tarnivelle::testing
