/*
 * Runs one blocking GET through libcurl and turns its outcome into a short text, empty for
 * success. https_get() sets the options, then curl calls back during the transfer: on_write hands
 * the body of a 200 answer to the caller, on_progress looks for cancellation, and add_extra_ca
 * extends the trusted certificates. The callbacks note in the shared Transfer why they stopped,
 * because curl itself reports only that a callback aborted. That note is therefore read before
 * curl's own result code.
 */
#include "https_get.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace kv::update::detail {
namespace {

// A longer chain of redirects makes curl give up, which failure_token reports as
// "receive_response_failed".
constexpr long kMaxRedirects = 5;

// The library must be set up before the first handle is made, and several threads may arrive here
// together; call_once makes the others wait for the first.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A TLS write to a peer that has gone raises SIGPIPE, which would end the process. It is
// blocked for this thread while the transfer runs, and one raised meanwhile is taken back, so
// nothing changes for the rest of the process.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    // Asked before the transfer starts: a SIGPIPE that was already pending is not ours and must
    // stay pending.
    was_pending_ = pending_();
  }
  ~SigpipeBlock() {
    // Our own signal is taken back while still blocked, since restoring the mask first would
    // deliver it. The zero time-out makes sigtimedwait collect without waiting.
    if (!was_pending_ && pending_()) {
      const timespec zero{};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  static bool pending_() {
    sigset_t set;
    sigemptyset(&set);
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
  }
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// Lives on https_get's stack for one transfer and is the user pointer of both on_write and
// on_progress.
struct Transfer {
  const GetRequest* request = nullptr;
  CURL* curl = nullptr;
  std::string stop_error;  // set when we stopped the transfer ourselves
  bool stopped_on_status = false;
};

// Relaxed order is enough because the flag guards no other data, and a change seen late is caught
// by the next callback.
bool is_cancelled(const Transfer& t) {
  return t.request->cancelled && t.request->cancelled->load(std::memory_order_relaxed);
}

// Returning anything but `length` makes curl abort, so the reason is stored before returning 0. A
// 404 sets stopped_on_status, and https_get then reports "http_404" rather than a write error.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (is_cancelled(t)) {
    t.stop_error = "cancelled";
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // The body of a redirect is skipped; any other answer is final, its body unwanted.
    if (status / 100 == 3) return length;
    t.stopped_on_status = true;
    return 0;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  try {
    std::string error =
        t.request->on_body ? t.request->on_body(std::string_view(data, length), announced) : "";
    if (!error.empty()) {
      t.stop_error = std::move(error);
      return 0;
    }
  } catch (...) {
    // Nothing may unwind through the library's C frames.
    t.stop_error = "receive_response_failed";
    return 0;
  }
  return length;
}

// curl calls this even while no bytes arrive, so a cancellation is noticed during a stalled
// transfer too. A non-zero return aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!is_cancelled(t)) return 0;
  t.stop_error = "cancelled";
  return 1;
}

// Adds the caller's certificates to the verification store of this connection only.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string_view*>(user);
  // The BIO reads the bytes in place without copying them, so the PEM text must still be alive
  // when curl calls this during the transfer.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes a reference of its own, so our certificate is freed whether or not it was
    // added.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the read past the last certificate leaves an error behind
  // Extra certificates that were supplied but yield nothing usable fail the request instead of
  // being silently ignored.
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The proxy variables stay in force, but loopback never goes through a proxy.
std::string no_proxy_list() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = env ? env : "";
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

// Used only once the callbacks' own reasons are ruled out. The handle must still be open, because
// a time-out is classified from its timings.
std::string failure_token(CURLcode code, CURL* curl) {
  switch (code) {
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      return "open_failed";
    case CURLE_URL_MALFORMAT:
      return "invalid_url";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return "connect_failed";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SEND_ERROR:
      return "send_failed";
    case CURLE_OPERATION_TIMEDOUT: {
      // A time-out is told by how far the exchange had come.
      curl_off_t connected = 0, handshaken = 0;
      char* scheme = nullptr;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
      curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &handshaken);
      curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
      const bool secure =
          scheme && (std::string_view(scheme) == "HTTPS" || std::string_view(scheme) == "https");
      // A step that was not reached leaves its time at 0. Over HTTPS, connected = 40000 with
      // handshaken = 0 gives "send_failed"; both above 0 gives "receive_response_failed".
      if (connected == 0) return "connect_failed";
      if (secure && handshaken == 0) return "send_failed";
      return "receive_response_failed";
    }
    default:
      return "receive_response_failed";
  }
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

std::string https_get(const GetRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return "open_failed";
  CURL* curl = handle.get();

  Transfer transfer;
  transfer.request = &request;
  transfer.curl = curl;
  // The request holds string views, which need not end in a NUL, while curl expects C strings.
  const std::string url(request.url);
  const std::string user_agent(request.user_agent);
  const std::string no_proxy = no_proxy_list();
  std::string_view extra_ca = request.extra_ca_pem;

  // One refused option is remembered and ends the request before any traffic, so a transfer cannot
  // run with a setting such as peer verification missing.
  bool set_ok = true;
  auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) set_ok = false;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_USERAGENT, user_agent.c_str());
  // No signal-based resolver time-outs: this runs on a worker thread of a larger program.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, request.no_progress_seconds);
  if (request.total_timeout_ms > 0) set(CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  set(CURLOPT_BUFFERSIZE, 65536L);
  set(CURLOPT_WRITEFUNCTION, &on_write);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  if (!extra_ca.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&extra_ca));
  }
  if (!set_ok) return "open_request_failed";

  CURLcode code;
  {
    SigpipeBlock no_sigpipe;
    code = curl_easy_perform(curl);
  }

  if (!transfer.stop_error.empty()) return transfer.stop_error;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // After stopped_on_status curl reports an error, yet the server did answer, so the status
  // decides. A completed 204 also comes here and becomes "http_204".
  if (code == CURLE_OK || transfer.stopped_on_status) {
    return status == 200 ? std::string() : "http_" + std::to_string(status);
  }
  return failure_token(code, curl);
}

}  // namespace kv::update::detail
