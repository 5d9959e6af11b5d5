/*
 * Runs download_installer against a local HTTPS server and checks both the returned result and
 * what is left on disk. The fixture gives each test its own server and temporary root. A test
 * scripts its replies, downloads, and then examines the error text, the path and the folder.
 * Between them the tests go through failures, success and a cancelled transfer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "https_test_server.h"
#include "kv/update/installer_downloader.h"
#include "test_support_temp_dir.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;
using kv::update::test::HttpsTestServer;
using kv::update::test::Reply;

// Counts direct children only, so a leftover download folder counts as one, whatever it holds.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

class InstallerDownloadTest : public ::testing::Test {
 protected:
  kv::update::DownloadResult download(const std::string& url, std::uint64_t limit = 0) {
    kv::update::DownloadOptions options;
    options.size_limit = limit;
    // The server's certificate is self-signed, so the client is given it as an extra CA.
    options.extra_ca_pem = cert_.cert_pem;
    options.temp_root = temp_.path();
    options.connect_timeout_ms = kv::update::test::kLoadedConnectMs;
    return kv::update::download_installer("ua", url, nullptr, options);
  }

  // Must stay above server_, which is constructed from it.
  const kv::update::test::TestCertificate& cert_ = kv::update::test::loopback_certificate();
  HttpsTestServer server_{cert_};
  kv::test::TempDir temp_;
};

TEST_F(InstallerDownloadTest, FailuresLeaveNothingBehind) {
  server_.set_reply("/empty.exe", Reply{200, ""});
  server_.set_reply("/gone.exe", Reply{410, "gone"});
  // Promises 100 bytes but sends 3; send_length is off so that the server adds no correct length
  // of its own.
  server_.set_reply("/cut.exe", Reply{200, "abc", false, {"Content-Length: 100"}});
  // The case below allows 4999 bytes, one fewer than this body.
  server_.set_reply("/big.exe", Reply{200, std::string(5000, 'x')});
  struct Case {
    std::string url;
    std::uint64_t limit;
    const char* error;
  };
  const Case cases[] = {
      {server_.url("/empty.exe"), 0, "empty_body"},
      {server_.url("/gone.exe"), 0, "http_410"},
      {server_.url("/cut.exe"), 0, "receive_response_failed"},
      {server_.url("/big.exe"), 4999, "download_too_large"},
      {"file:///etc/hostname", 0, "invalid_url"},
      {"127.0.0.1/a.exe", 0, "invalid_url"},
      {"https://127.0.0.1:9/a.exe", 0, "connect_failed"},
  };
  for (const auto& c : cases) {
    const auto result = download(c.url, c.limit);
    EXPECT_FALSE(result.ok) << c.url;
    EXPECT_EQ(result.error, c.error) << c.url;
    EXPECT_TRUE(result.path.empty()) << c.url;
    // The root is shared by all cases, so it is checked after each one to tie a leftover to its
    // URL.
    EXPECT_EQ(entries_in(temp_.path()), 0u) << c.url;
  }

  // The URL is one the server answers, so the expected error can come only from the folder, which
  // is never created.
  kv::update::DownloadOptions nowhere;
  nowhere.extra_ca_pem = cert_.cert_pem;
  nowhere.temp_root = temp_.path() / "absent";
  nowhere.connect_timeout_ms = kv::update::test::kLoadedConnectMs;
  EXPECT_EQ(kv::update::download_installer("ua", server_.url("/big.exe"), nullptr, nowhere).error,
            "temp_open_failed");
}

TEST_F(InstallerDownloadTest, SuccessHandsOnAnUnverifiedNameInAFreshFolder) {
  server_.set_reply("/a.exe", Reply{200, "installer"});
  // "installer" is 9 bytes long, so a body exactly at the limit must be accepted.
  const auto first = download(server_.url("/a.exe"), 9);
  const auto second = download(server_.url("/a.exe"), 9);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(first.path.filename(), "a.exe.tmp");
  // The controller removes a rejected file's parent folder too, so two downloads must not share
  // one.
  EXPECT_NE(first.path.parent_path(), second.path.parent_path());
  EXPECT_EQ(kv::update::verified_installer_path(first.path), first.path.parent_path() / "a.exe");
  EXPECT_EQ(fs::status(first.path.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);

  // Nothing is started on this platform, and the file stays as it was.
  EXPECT_FALSE(kv::update::start_installer(first.path));
  EXPECT_TRUE(fs::exists(first.path));

  // A name that would hide the file is not taken: the default name is.
  server_.set_reply("/dl/.bashrc", Reply{200, "installer"});
  const auto hidden = download(server_.url("/dl/.bashrc"), 9);
  ASSERT_TRUE(hidden.ok) << hidden.error;
  EXPECT_EQ(hidden.path.filename(), "LumaroStudio-Setup.exe.tmp");
  EXPECT_EQ(kv::update::verified_installer_path(hidden.path).filename(), "LumaroStudio-Setup.exe");
}

TEST_F(InstallerDownloadTest, CancelledFlagStopsTheDownload) {
  // At one byte per 100 ms the whole body would take about 1000 s, so the test ends early only if
  // cancelling works.
  server_.set_reply("/slow.exe", Reply{200, std::string(10000, 'x'), true, {}, 100});
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  kv::update::DownloadOptions options;
  options.extra_ca_pem = cert_.cert_pem;
  options.temp_root = temp_.path();
  options.cancelled = cancelled;
  options.connect_timeout_ms = kv::update::test::kLoadedConnectMs;
  int progress_calls = 0;
  const auto result = kv::update::download_installer(
      "ua", server_.url("/slow.exe"),
      [&](const kv::update::DownloadProgress& p) {
        ++progress_calls;
        EXPECT_EQ(p.total_bytes, 10000u);
        if (p.bytes_received >= 3) cancelled->store(true);
        // A throwing callback is logged and the download goes on.
        if (p.bytes_received == 1) throw std::runtime_error("progress callback failed");
      },
      options);
  EXPECT_EQ(result.error, "cancelled");
  // The flag is raised at 3 bytes, and they arrive singly, so the calls must have continued after
  // the throw at byte 1.
  EXPECT_GE(progress_calls, 3);
  EXPECT_EQ(entries_in(temp_.path()), 0u);
}

}  // namespace
