/*
 * Makes short-lived certificates with OpenSSL and answers TLS requests from a table of replies.
 * The constructor loads the certificate, binds a port and starts the thread, which loops through
 * serve_one_ and handle_, while the test's thread fills the table and reads back what was
 * requested. mutex_ guards the table, the request records and released_; changed_ wakes a held
 * reply on release() or destruction. A reply must be set before its request arrives, or the client
 * gets the 404.
 */
#include "https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace kv::update::test {
namespace {

// Makes an OpenSSL free function part of the deleter's type, so the handles below are also
// released when require() throws.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "extension");
  // The certificate stores its own copy, so ours is freed right after. -1 appends at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The memory belongs to the BIO and has no terminating zero, so it is copied by size before the
// BIO goes away.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Only the wording depends on this table: a scripted 410 goes out as "410 Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Empty data returns true without calling SSL_write, which must not be given zero bytes. False
// means the connection failed or the send timed out.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

TestCertificate make_self_signed_certificate(const std::string& subject_alt_name) {
  static std::atomic<long> serial{1};
  PkeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key");
  X509Ptr cert(X509_new());
  require(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // The counter separates certificates within one process, and the clock makes a clash between
  // runs unlikely. With 5 in the low 16 bits of the time, the first serial is 1 + 5000 = 5001.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                   serial.fetch_add(1) + (time(nullptr) & 0xffff) * 1000);
  // Starting an hour in the past leaves room for small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("update test server"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  // CA:TRUE together with keyCertSign lets a client take this same certificate as its trust root.
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  // "hash" is computed from the public key, so the key must already be set.
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert.get(), NID_subject_alt_name, subject_alt_name);
  // The signature covers everything set above, so no field may change after this.
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "certificate PEM");
  require(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                   nullptr) == 1,
          "key PEM");
  return {bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

HttpsTestServer::HttpsTestServer(const TestCertificate& certificate) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  require(ctx != nullptr, "context");
  ctx_ = ctx;
  BioPtr cert_bio(
      BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size())));
  BioPtr key_bio(
      BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size())));
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  require(cert && key, "reading PEM");
  // The context takes its own references, so cert and key may be freed when the constructor ends.
  require(SSL_CTX_use_certificate(ctx, cert.get()) == 1, "use certificate");
  require(SSL_CTX_use_PrivateKey(ctx, key.get()) == 1, "use key");

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(listen_fd_ >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which is read back below; servers in parallel tests
  // then do not collide.
  addr.sin_port = 0;
  require(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  // Connections arriving while the single thread is busy wait in this queue.
  require(::listen(listen_fd_, 16) == 0, "listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);

  // Started last, because the loop uses the context and the listening socket at once.
  thread_ = std::thread([this] {
    // A client that hangs up mid-reply must not end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    kv::core::run_guarded_loop(
        guard_, [this] { return !stop_.load(); }, [this] { serve_one_(); });
  });
}

HttpsTestServer::~HttpsTestServer() {
  {
    // stop_ is atomic, yet it is set under the mutex: otherwise handle_ could test it, miss the
    // notification and then sleep on.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // The thread uses the socket and the context, so both are released only after the join.
  thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void HttpsTestServer::set_reply(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

// The release is permanent: later held replies go out without waiting.
void HttpsTestServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

std::string HttpsTestServer::url(std::string_view path_and_query) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

std::vector<std::string> HttpsTestServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> HttpsTestServer::user_agents() const {
  std::lock_guard lock(mutex_);
  return user_agents_;
}

int HttpsTestServer::requests_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& target : targets_) {
    // "/a.exe?x=1" counts for "/a.exe". Without a '?', find gives npos and the whole target is
    // compared.
    if (target.substr(0, target.find('?')) == path) ++count;
  }
  return count;
}

// Requests count once they are read, before any hold, so a test can wait for a held request and
// then call release().
bool HttpsTestServer::wait_for_requests(const std::string& path, int count,
                                        std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (requests_for(path) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void HttpsTestServer::serve_one_() {
  pollfd pfd{listen_fd_, POLLIN, 0};
  // The 50 ms limit brings an idle loop back to its stop_ check.
  if (::poll(&pfd, 1, 50) <= 0) return;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Generous: a client under a loaded sanitizer build may take seconds to load its CA store.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // handle_ frees the SSL object but leaves the descriptor open, so it is closed here.
  handle_(fd);
  ::close(fd);
}

void HttpsTestServer::handle_(int fd) {
  std::unique_ptr<SSL, Freer<SSL, SSL_free>> ssl(SSL_new(static_cast<SSL_CTX*>(ctx_)));
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();  // a client that refused our certificate
    return;
  }

  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // In "GET /a.exe?x=1 HTTP/1.1" the target lies between the first two spaces.
  const auto first_space = request.find(' ');
  const auto second_space = request.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return;
  const std::string target = request.substr(first_space + 1, second_space - first_space - 1);
  std::string user_agent;
  if (const auto at = request.find("\r\nUser-Agent: "); at != std::string::npos) {
    // 14 is the length of the searched text, line break included. A client that sends no such
    // header is recorded with an empty string, which keeps both lists the same length.
    const auto start = at + 14;
    user_agent = request.substr(start, request.find("\r\n", start) - start);
  }

  Reply reply{404, "not found", true, {}, 0, false};
  {
    std::unique_lock lock(mutex_);
    targets_.push_back(target);
    user_agents_.push_back(user_agent);
    if (const auto it = replies_.find(target.substr(0, target.find('?'))); it != replies_.end()) {
      reply = it->second;
    }
    // Waiting gives up the mutex, so the test can still call release() or read the records.
    if (reply.hold) changed_.wait(lock, [this] { return released_ || stop_; });
    if (stop_) return;
  }

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                     "\r\nConnection: close\r\n";
  // Without a length the client sees the end of the body when the connection closes. A test can
  // also put a false length in extra_headers.
  if (reply.send_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& header : reply.extra_headers) head += header + "\r\n";
  head += "\r\n";
  if (!write_all(ssl.get(), head)) return;
  if (reply.trickle_ms > 0) {
    for (char c : reply.body) {
      // Testing stop_ before each byte lets the destructor cut a long trickle short.
      if (stop_ || !write_all(ssl.get(), std::string_view(&c, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickle_ms));
    }
  } else if (!write_all(ssl.get(), reply.body)) {
    return;
  }
  // Sends the TLS closing alert, which tells the client that the stream ended on purpose, without
  // waiting for its answer.
  SSL_shutdown(ssl.get());
}

}  // namespace kv::update::test
