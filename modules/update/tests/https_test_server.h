#pragma once
// A small HTTPS server on 127.0.0.1 for the update tests: its own self-signed certificate made
// at run time, one connection at a time on its own thread, scripted replies per path.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kv/core/worker_guard.h"

namespace kv::update::test {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed EC certificate whose subject alternative name is `subject_alt_name`
// ("IP:127.0.0.1", "DNS:elsewhere.invalid").
TestCertificate make_self_signed_certificate(const std::string& subject_alt_name);

struct Reply {
  Reply() = default;
  Reply(int status_code, std::string body_bytes, bool with_length = true,
        std::vector<std::string> headers = {}, int trickle_interval_ms = 0, bool held = false)
      : status(status_code),
        body(std::move(body_bytes)),
        send_length(with_length),
        extra_headers(std::move(headers)),
        trickle_ms(trickle_interval_ms),
        hold(held) {}

  int status = 200;
  std::string body;
  bool send_length = true;
  std::vector<std::string> extra_headers;
  // Above 0: the body goes out one byte per interval, until it is done or the server stops.
  int trickle_ms = 0;
  // Wait for release() before answering.
  bool hold = false;
};

class HttpsTestServer {
 public:
  explicit HttpsTestServer(const TestCertificate& certificate);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Replies for requests whose path (without the query) is `path`; other paths get 404.
  void set_reply(const std::string& path, Reply reply);
  void release();

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path_and_query) const;

  // Request targets (path and query) and user agents, in arrival order.
  std::vector<std::string> targets() const;
  std::vector<std::string> user_agents() const;
  int requests_for(const std::string& path) const;
  bool wait_for_requests(const std::string& path, int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(150)) const;

 private:
  void serve_one_();
  void handle_(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> targets_;
  std::vector<std::string> user_agents_;
  bool released_ = false;

  kv::core::WorkerGuard guard_{"https test server"};
  std::thread thread_;
};

}  // namespace kv::update::test
