/*
 * Fetches the update manifest into memory and parses it, answering with the manifest, a
 * ManifestError or a network error token. fetch_manifest() does the blocking work through
 * https_get, and HttpsUpdateChecker::check() runs it as an asynchronous task. The checker and its
 * tasks share one cancellation flag.
 */
#include "kv/update/update_checker.h"

#include <cstdlib>

#include "kv/core/worker_guard.h"
#include "https_get.h"
#include "platform_name.h"

namespace kv::update {
namespace {

constexpr const char* kBuiltInManifestUrl = "https://updates.lumarostudio.com/api/v1/update.json";

}  // namespace

// The environment is read on each call, and an override set to empty text counts as unset.
std::string update_manifest_url() {
  const char* override_url = std::getenv("KV_UPDATE_URL_OVERRIDE");
  if (override_url && *override_url) return override_url;
  return kBuiltInManifestUrl;
}

// For version "2.1.0" and os_version 6 on x64, the text ends in "/2.1.0 (Linux 6; x64)".
std::string checker_user_agent(std::string_view app_version, int os_version) {
  return "LumaroStudio/" + std::string(app_version) + " (Linux " + std::to_string(os_version) +
         "; " + std::string(detail::kArch) + ")";
}

UpdateCheckResult fetch_manifest(std::string_view user_agent, std::string_view url,
                                 const HttpsOptions& options) {
  if (!parse_url(url).valid) return std::string("invalid_url");

  std::string body;
  body.reserve(4096);
  detail::GetRequest request;
  request.url = url;
  request.user_agent = user_agent;
  request.extra_ca_pem = options.extra_ca_pem;
  request.connect_timeout_ms = options.timeouts.connect_ms;
  request.no_progress_seconds = kManifestNoProgressSeconds;
  request.total_timeout_ms = options.timeouts.total_ms;
  request.cancelled = options.cancelled.get();
  // The manifest is a few hundred bytes: a server that sends more is not to be held in memory.
  request.on_body = [&body](std::string_view chunk, std::int64_t announced) -> std::string {
    // A large announced length is refused before anything is stored. An unknown one (-1) passes,
    // so the running size is checked with each chunk as well.
    if (announced > static_cast<std::int64_t>(kMaxManifestBytes) ||
        body.size() + chunk.size() > kMaxManifestBytes) {
      return "body_too_large";
    }
    body.append(chunk);
    return {};
  };

  std::string error = detail::https_get(request);
  if (!error.empty()) return error;
  // A complete 200 answer may have no body; this keeps it apart from a JSON error.
  if (body.empty()) return std::string("empty_body");
  auto parsed = parse_manifest(body);
  if (auto* manifest = std::get_if<UpdateManifest>(&parsed)) return std::move(*manifest);
  // The variant has just two alternatives, so this get cannot throw here.
  return std::get<ManifestError>(parsed);
}

HttpsUpdateChecker::HttpsUpdateChecker(std::string_view app_version, int os_version,
                                       std::string extra_ca_pem, HttpsTimeouts timeouts)
    : user_agent_(checker_user_agent(app_version, os_version)),
      extra_ca_pem_(std::move(extra_ca_pem)),
      timeouts_(timeouts),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

HttpsUpdateChecker::~HttpsUpdateChecker() { cancel(); }

// Nothing here clears the flag, so a check started later on this object is stopped too.
void HttpsUpdateChecker::cancel() { cancelled_->store(true); }

std::future<UpdateCheckResult> HttpsUpdateChecker::check(std::string_view url) {
  // The task keeps its own copies: it may outlive this checker until its future is read.
  HttpsOptions options{extra_ca_pem_, cancelled_, timeouts_};
  return std::async(std::launch::async,
                    [user_agent = user_agent_, url = std::string(url),
                     options = std::move(options)]() -> UpdateCheckResult {
                      // The error that remains if the guarded call ends without assigning a
                      // result.
                      UpdateCheckResult result = std::string("open_failed");
                      kv::core::WorkerGuard guard("update check");
                      guard.run([&] { result = fetch_manifest(user_agent, url, options); });
                      return result;
                    });
}

}  // namespace kv::update
