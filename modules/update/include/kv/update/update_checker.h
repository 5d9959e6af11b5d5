#pragma once
// Fetching the update manifest over HTTPS.
//
//   ParsedUrl, parse_url        the URL check shared with the installer download
//   update_manifest_url         where the manifest lives
//   fetch_manifest              one blocking request, bounded in size and time
//   IUpdateChecker              what the update controller asks; HttpsUpdateChecker does it

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "kv/update/update_manifest.h"

namespace kv::update {

// Exactly one of: the manifest, why the manifest was refused, or a network error token
// ("invalid_url", "open_failed", "connect_failed", "open_request_failed", "send_failed",
// "receive_response_failed", "http_" + status code, "empty_body", "body_too_large",
// "cancelled").
using UpdateCheckResult = std::variant<UpdateManifest, ManifestError, std::string>;

struct ParsedUrl {
  std::string host;
  std::string path;  // the path, then "?" and the query when there is one
  std::uint16_t port = 443;
  bool secure = true;
  bool valid = false;
};

// Accepts only absolute http:// and https:// URLs with a host; every other scheme (file:,
// ftp:, ...) or a text without one is not valid. The text stays UTF-8.
ParsedUrl parse_url(std::string_view url);

// KV_UPDATE_URL_OVERRIDE when it is set and not empty, else the built-in HTTPS URL.
std::string update_manifest_url();

// "LumaroStudio/<version> (Linux <os_version>; <arch>)": the platform part names the system
// the editor runs on; `os_version` is kept for the caller's own build number (the editor
// passes 0).
std::string checker_user_agent(std::string_view app_version, int os_version);

// Over HTTPS, peer and host-name verification are always on, against the system's CA store;
// an http:// URL (only KV_UPDATE_URL_OVERRIDE names one) is fetched without TLS and so without
// any check of who answers. `extra_ca_pem` adds certificates (PEM) to that store for this request
// only; it never replaces it.
// `cancelled`, when given, stops the request within about a second of becoming true.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr long kManifestConnectTimeoutMs = 3000 + 3000;  // resolve + connect
inline constexpr long kManifestNoProgressSeconds = 2;           // send / receive
inline constexpr long kManifestRequestTimeoutMs = 3000 + 3000 + 2000 + 2000;

// How long the connection (name, TCP, TLS with the CA store) and the whole request may take. The
// defaults are the editor's; tests on a loaded machine lengthen the connection's, which there
// can take seconds of CPU time the test does not get.
struct HttpsTimeouts {
  long connect_ms = kManifestConnectTimeoutMs;
  long total_ms = kManifestRequestTimeoutMs;
};

struct HttpsOptions {
  std::string extra_ca_pem;
  std::shared_ptr<const std::atomic<bool>> cancelled;
  HttpsTimeouts timeouts;
};

// One GET of the manifest, then parse_manifest. Redirects are followed to https only, a few at
// most. The body is capped at kMaxManifestBytes ("body_too_large") and the whole request at
// kManifestRequestTimeoutMs.
UpdateCheckResult fetch_manifest(std::string_view user_agent, std::string_view url,
                                 const HttpsOptions& options = {});

class IUpdateChecker {
 public:
  virtual ~IUpdateChecker() = default;
  // Starts fetching the manifest at `url` and returns at once.
  virtual std::future<UpdateCheckResult> check(std::string_view url) = 0;
  // Stops every request running or started later ("cancelled"); the owner calls it before it
  // waits for them, so shutting down never waits on the network.
  virtual void cancel() {}
};

class HttpsUpdateChecker final : public IUpdateChecker {
 public:
  // `extra_ca_pem` as in HttpsOptions: tests trust their own server with it.
  HttpsUpdateChecker(std::string_view app_version, int os_version, std::string extra_ca_pem = {},
                     HttpsTimeouts timeouts = {});
  // Cancels its requests; their futures stay valid and soon hold "cancelled".
  ~HttpsUpdateChecker() override;

  std::future<UpdateCheckResult> check(std::string_view url) override;
  void cancel() override;

  const std::string& user_agent() const { return user_agent_; }

 private:
  std::string user_agent_;
  std::string extra_ca_pem_;
  HttpsTimeouts timeouts_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace kv::update
