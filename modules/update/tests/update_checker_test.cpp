/*
 * Runs HttpsUpdateChecker against a real HTTPS server on the loopback address and checks what each
 * kind of answer turns into. A check returns a future whose result is a variant of a parsed
 * manifest, a ManifestError for a body that arrived but did not parse, or a string token for
 * trouble in the transfer. Each test first sets the server's replies by path, then sends a check
 * and inspects the alternative it gets. The last tests cover certificates, cancelling and the
 * limit on the total time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "https_test_server.h"
#include "kv/update/update_checker.h"
#include "update_test_support.h"

namespace {

using kv::update::HttpsUpdateChecker;
using kv::update::UpdateCheckResult;
using kv::update::test::HttpsTestServer;
using kv::update::test::kLoadedTimeouts;
using kv::update::test::Reply;

// Only has to look like a digest so that the manifest parses; no installer is downloaded in these
// tests.
const std::string kCheckerSha(64, 'b');

// Turns a result into text that can be compared with a token in one line. The placeholder matches
// none of the tokens, so a manifest or a parse error makes the comparison fail with a readable
// message instead of a thrown exception.
std::string network_error(const UpdateCheckResult& result) {
  const auto* text = std::get_if<std::string>(&result);
  return text ? *text : "<not a network error>";
}

// The wait uses EXPECT because ASSERT macros return without a value and cannot be used in a
// function that returns one. After a timeout the failure is noted, and get() then still blocks
// until the result is there.
UpdateCheckResult check(HttpsUpdateChecker& checker, const std::string& url) {
  auto future = checker.check(url);
  EXPECT_EQ(future.wait_for(std::chrono::seconds(200)), std::future_status::ready) << url;
  return future.get();
}

class UpdateCheckerTest : public ::testing::Test {
 protected:
  // Must stay ahead of server_ and checker_: members are initialised in the order they are
  // declared, and both of them read the certificate while being built.
  const kv::update::test::TestCertificate& cert_ = kv::update::test::loopback_certificate();
  HttpsTestServer server_{cert_};
  // Passing the server's own certificate is what lets this checker accept it; the certificate test
  // below shows the same request failing without it.
  HttpsUpdateChecker checker_{"1.0.1", 0, cert_.cert_pem, kLoadedTimeouts};
};

TEST_F(UpdateCheckerTest, ValidManifestComesBackParsedWithTheUserAgentAndQuery) {
  server_.set_reply("/api/v1/update.json",
                    Reply{200, kv::update::test::manifest_text(
                                   "1.0.2", "https://example.test/a.exe", kCheckerSha, 4096)});
  // The reply is registered without the query, while the target recorded below must still contain
  // it, so the checker has to send the query unchanged.
  const auto result = check(checker_, server_.url("/api/v1/update.json?source=editor&v=1.0.1"));
  ASSERT_TRUE(std::holds_alternative<kv::update::UpdateManifest>(result)) << network_error(result);
  const auto& manifest = std::get<kv::update::UpdateManifest>(result);
  EXPECT_EQ(kv::update::to_string(manifest.latest), "1.0.2");
  EXPECT_EQ(manifest.installer_sha256, kCheckerSha);
  EXPECT_EQ(manifest.installer_size_bytes, 4096);
  // Stops the test if nothing was recorded, since the next lines index the first element. It also
  // proves that one check makes one request.
  ASSERT_EQ(server_.targets().size(), 1u);
  EXPECT_EQ(server_.targets()[0], "/api/v1/update.json?source=editor&v=1.0.1");
  EXPECT_EQ(server_.user_agents()[0], checker_.user_agent());
}

TEST_F(UpdateCheckerTest, AnswersOtherThanAManifestBecomeTheirTokens) {
  server_.set_reply("/not-modified", Reply{304, ""});
  server_.set_reply("/broken", Reply{500, "internal trouble"});
  server_.set_reply("/empty", Reply{200, ""});
  // The false leaves out the Content-Length header, so the checker cannot know the body is empty
  // until it has read to the end. The token must be the same as with a length of 0.
  server_.set_reply("/empty-no-length", Reply{200, "", false});
  // The header promises 1000 bytes and only 8 arrive. This has to be reported as a failed transfer
  // and not passed on to the parser as a short, broken manifest.
  server_.set_reply("/truncated", Reply{200, "{\"schema", false, {"Content-Length: 1000"}});
  // One byte over the cap, once with a length announced and once without, so the cap has to hold
  // both for a declared size and for bytes counted while reading.
  server_.set_reply("/big", Reply{200, std::string(kv::update::kMaxManifestBytes + 1, ' ')});
  server_.set_reply("/big-no-length",
                    Reply{200, std::string(kv::update::kMaxManifestBytes + 1, ' '), false});
  server_.set_reply("/exactly-the-cap",
                    Reply{200, std::string(kv::update::kMaxManifestBytes, ' '), false});
  server_.set_reply("/not-json", Reply{200, "<html>maintenance</html>"});
  // A redirect that leaves HTTPS is not followed; it ends the check with receive_response_failed.
  server_.set_reply("/to-plain-http",
                    Reply{302, "", true, {"Location: http://127.0.0.1:9/m.json"}});

  // Redirects to itself, so the checker has to give up after some number of hops instead of
  // following forever.
  server_.set_reply("/loop", Reply{302, "", true, {"Location: " + server_.url("/loop")}});
  struct Case {
    std::string url;
    std::string error;
  };
  // Any status in these rows other than 200 or a redirect becomes "http_" plus its number, 304
  // included. All rows go through the same checker one after another, so a failed check must leave
  // it fit for the next one.
  const Case cases[] = {
      {server_.url("/not-modified"), "http_304"},
      {server_.url("/broken"), "http_500"},
      {server_.url("/missing"), "http_404"},
      {server_.url("/empty"), "empty_body"},
      {server_.url("/empty-no-length"), "empty_body"},
      {server_.url("/truncated"), "receive_response_failed"},
      {server_.url("/big"), "body_too_large"},
      {server_.url("/big-no-length"), "body_too_large"},
      {server_.url("/to-plain-http"), "receive_response_failed"},
      {server_.url("/loop"), "receive_response_failed"},
      {"127.0.0.1:" + std::to_string(server_.port()) + "/m.json", "invalid_url"},
      {"/m.json", "invalid_url"},
      {"file:///etc/hostname", "invalid_url"},
      {"ftp://127.0.0.1/m.json", "invalid_url"},
      // Nothing listens on port 9 of the loopback.
      {"https://127.0.0.1:9/m.json", "connect_failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network_error(check(checker_, c.url)), c.error) << c.url;
  }

  // At the cap the body is read whole and judged as a manifest.
  const auto at_cap = check(checker_, server_.url("/exactly-the-cap"));
  ASSERT_TRUE(std::holds_alternative<kv::update::ManifestError>(at_cap)) << network_error(at_cap);
  EXPECT_EQ(std::get<kv::update::ManifestError>(at_cap), kv::update::ManifestError::JsonParse);
  const auto not_json = check(checker_, server_.url("/not-json"));
  ASSERT_TRUE(std::holds_alternative<kv::update::ManifestError>(not_json));
  EXPECT_EQ(std::get<kv::update::ManifestError>(not_json), kv::update::ManifestError::JsonParse);
}

TEST_F(UpdateCheckerTest, RedirectToHttpsIsFollowed) {
  server_.set_reply("/moved", Reply{302, "", true, {"Location: " + server_.url("/m.json")}});
  server_.set_reply(
      "/m.json", Reply{200, kv::update::test::manifest_text("2.0.0", "https://example.test/a.exe",
                                                            kCheckerSha, 1)});
  const auto result = check(checker_, server_.url("/moved"));
  ASSERT_TRUE(std::holds_alternative<kv::update::UpdateManifest>(result)) << network_error(result);
  EXPECT_EQ(kv::update::to_string(std::get<kv::update::UpdateManifest>(result).latest), "2.0.0");
}

TEST_F(UpdateCheckerTest, UntrustedOrMisnamedCertificateNeverGivesAManifest) {
  // The reply itself is a good manifest, so in the failing checks below only the certificate can
  // be the cause.
  server_.set_reply(
      "/m.json", Reply{200, kv::update::test::manifest_text("1.0.2", "https://example.test/a.exe",
                                                            kCheckerSha, 1)});
  // The system store alone does not know the test server.
  HttpsUpdateChecker plain("1.0.1", 0, {}, kLoadedTimeouts);
  EXPECT_EQ(network_error(check(plain, server_.url("/m.json"))), "send_failed");

  // A trusted certificate for another name.
  const auto other = kv::update::test::make_self_signed_certificate("DNS:elsewhere.invalid");
  // The certificate is handed to the checker as trusted, but it names elsewhere.invalid while the
  // URL points to this server. Trust alone must therefore not be enough; the name has to match
  // too.
  HttpsTestServer misnamed(other);
  misnamed.set_reply(
      "/m.json", Reply{200, kv::update::test::manifest_text("1.0.2", "https://example.test/a.exe",
                                                            kCheckerSha, 1)});
  HttpsUpdateChecker trusting_other("1.0.1", 0, other.cert_pem, kLoadedTimeouts);
  EXPECT_EQ(network_error(check(trusting_other, misnamed.url("/m.json"))), "send_failed");

  // The CA given to one checker is not trusted by another one made afterwards.
  EXPECT_TRUE(
      std::holds_alternative<kv::update::UpdateManifest>(check(checker_, server_.url("/m.json"))));
  // Made after checker_ has completed a trusted request, so it would catch a certificate that had
  // leaked into state shared between checkers.
  HttpsUpdateChecker after("1.0.1", 0, {}, kLoadedTimeouts);
  EXPECT_EQ(network_error(check(after, server_.url("/m.json"))), "send_failed");
}

TEST_F(UpdateCheckerTest, CancelStopsARequestThatWouldWait) {
  // One byte every 100 ms makes 4096 bytes last about 410 seconds, so a result within the 8
  // seconds allowed below can only come from the cancel.
  server_.set_reply("/slow", Reply{200, std::string(4096, ' '), true, {}, 100});
  const auto start = std::chrono::steady_clock::now();
  auto future = checker_.check(server_.url("/slow"));
  // Makes sure the request has reached the server, so that cancel() meets a check in progress and
  // not one that has yet to start.
  ASSERT_TRUE(server_.wait_for_requests("/slow", 1));
  checker_.cancel();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(network_error(future.get()), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(UpdateCheckerTest, ATricklingServerIsCutOffByTheWholeCheckTime) {
  // Four bytes a second keeps the no-progress limit from firing; only the total time ends it.
  server_.set_reply("/trickle", Reply{200, std::string(1000, ' '), true, {}, 250});
  // The editor's whole-check limit; only the connection gets the loaded machine's allowance.
  HttpsUpdateChecker limited(
      "1.0.1", 0, cert_.cert_pem,
      {kv::update::test::kLoadedConnectMs, kv::update::kManifestRequestTimeoutMs});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(network_error(check(limited, server_.url("/trickle"))), "receive_response_failed");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound matters as much as the upper one: an earlier end would mean that something
  // other than the whole-check limit stopped the transfer. Left alone, 1000 bytes at four a second
  // would take 250 seconds, far beyond the upper bound.
  EXPECT_GE(took, std::chrono::milliseconds(kv::update::kManifestRequestTimeoutMs - 500));
  EXPECT_LT(took, std::chrono::seconds(40));
}

}  // namespace
