#include "kv/update/update_checker.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

// parse_url has a file of its own, apart from the requests, so that what reads the update
// server's answers can be built without them (the update answer's fuzz target is).

namespace kv::update {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

ParsedUrl parse_url(std::string_view url) {
  ParsedUrl parsed;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return parsed;
  // Without a default scheme, a text that names none is refused.
  const std::string text(url);
  if (text.find('\0') != std::string::npos) return parsed;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return parsed;

  const std::string scheme = url_part(handle.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return parsed;
  parsed.host = url_part(handle.get(), CURLUPART_HOST);
  if (parsed.host.empty()) return parsed;
  const std::string port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const long port_number = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
  if (port_number <= 0 || port_number > 65535) return parsed;
  parsed.port = static_cast<std::uint16_t>(port_number);
  parsed.path = url_part(handle.get(), CURLUPART_PATH);
  const std::string query = url_part(handle.get(), CURLUPART_QUERY);
  if (!query.empty()) parsed.path += "?" + query;
  parsed.secure = scheme == "https";
  parsed.valid = true;
  return parsed;
}

}  // namespace kv::update
