#pragma once
// What the checker and controller tests share: a manifest text for a given server and the
// certificates they trust.

#include <string>

#include <nlohmann/json.hpp>

#include "https_test_server.h"
#include "kv/update/update_checker.h"

namespace kv::update::test {

// A valid manifest announcing `latest`, whose installer is at `installer_url`.
inline std::string manifest_text(const std::string& latest, const std::string& installer_url,
                                 const std::string& sha256, long long size) {
  const nlohmann::json manifest{
      {"schema_version", 1},
      {"latest", latest},
      {"released_at", "2026-11-30T08:15:00Z"},
      {"release_notes_url", "https://example.test/notes/" + latest},
      {"release_notes_summary", "Faster replay."},
      {"platforms",
       {{"windows-x64",
         {{"installer_url", installer_url},
          {"installer_sha256", sha256},
          {"installer_size_bytes", size}}}}},
  };
  return manifest.dump();
}

// A connection to the loopback server takes milliseconds, but on a machine loaded far past its
// cores the TLS set-up (the system's CA store read and parsed) has taken longer than the editor
// allows. Tests that are not about those limits give it this long.
inline constexpr long kLoadedConnectMs = 120'000;
inline constexpr HttpsTimeouts kLoadedTimeouts{kLoadedConnectMs, kLoadedConnectMs + 30'000};

// The certificate of the loopback test server, made once per test program.
inline const TestCertificate& loopback_certificate() {
  static const TestCertificate cert = make_self_signed_certificate("IP:127.0.0.1");
  return cert;
}

}  // namespace kv::update::test
