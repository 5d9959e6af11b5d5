/*
 * Drives UpdateController through whole update rounds, with a real checker and downloader talking
 * to a local HTTPS server. A test serves a manifest, starts a check, waits for the status it
 * expects, and may then start a download and wait for its result. Statuses and results arrive
 * through callbacks that can run on other threads, so a Recorder collects them under a mutex and
 * lets the test wait for them. The later tests cover refused downloads, repeated starts,
 * destruction in the middle of a transfer, and callbacks that call back into the controller or
 * throw.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "https_test_server.h"
#include "kv/update/update_controller.h"
#include "test_support_temp_dir.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;
using kv::update::DownloadResult;
using kv::update::SemVer;
using kv::update::UpdateController;
using kv::update::UpdateStatus;
using kv::update::test::HttpsTestServer;
using kv::update::test::Reply;
using namespace std::chrono_literals;

// Every status the controller reported, and the results its downloads handed back.
class Recorder {
 public:
  // Notifies while still holding the lock: a waiter needs the mutex to return, so it cannot leave
  // its wait, and perhaps let the Recorder go out of scope, before notify_all has finished.
  void on_status(const UpdateStatus& status) {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
    changed_.notify_all();
  }
  void on_done(const DownloadResult& result) {
    std::lock_guard lock(mutex_);
    results_.push_back(result);
    changed_.notify_all();
  }

  // Waits until `pred` holds for the newest status.
  bool wait_for_status(const std::function<bool(const UpdateStatus&)>& pred,
                       std::chrono::seconds timeout = 200s) {
    // Only the newest status is tested. One that is quickly replaced by the next can be missed, so
    // the predicate should describe a state that lasts or keeps being true, such as "more than 0
    // bytes received".
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return !statuses_.empty() && pred(statuses_.back()); });
  }
  // Counts everything since the Recorder was made. A test that reuses one across several
  // controllers has to add to the count it saw before.
  bool wait_for_statuses(std::size_t count, std::chrono::seconds timeout = 200s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return statuses_.size() >= count; });
  }
  bool wait_for_results(std::size_t count, std::chrono::seconds timeout = 200s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
  }

  // Returns a copy, so a test can loop over it without the lock while further reports come in.
  std::vector<UpdateStatus> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<DownloadResult> results() const {
    std::lock_guard lock(mutex_);
    return results_;
  }

 private:
  // Mutable because the const accessors have to lock it too.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UpdateStatus> statuses_;
  std::vector<DownloadResult> results_;
};

// Has the signature wait_for_status expects, so is<StatusAvailable> can be passed directly as the
// predicate.
template <class T>
bool is(const UpdateStatus& status) {
  return std::holds_alternative<T>(status);
}

// Gives the error text of a failed status. The placeholder equals none of the expected errors, so
// comparing it against one fails readably for every other status.
std::string failure_text(const UpdateStatus& status) {
  const auto* failed = std::get_if<kv::update::StatusFailed>(&status);
  return failed ? failed->error : "<not failed>";
}

// Binary mode keeps the bytes as they are for an exact comparison. A file that cannot be opened
// reads as an empty string, which then fails against the served bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The digest function works on files, so the bytes go through a temporary one. The inner block
// closes the stream first; without that, buffered bytes might not yet be on disk when the file is
// hashed.
std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
  {
    std::ofstream out(scratch, std::ios::binary);
    out << bytes;
  }
  std::string digest = kv::update::sha256_file_hex(scratch);
  fs::remove(scratch);
  return digest;
}

// Several 65536-byte chunks and a tail, not all the same byte.
std::string installer_bytes() {
  std::string bytes;
  // The i / 251 term keeps the chunks different from one another. With i * 7 alone the pattern
  // would repeat every 256 bytes, and as 65536 is a multiple of 256, swapped or repeated chunks
  // would give the same file. The total is 3 * 65536 + 1234 = 197842 bytes.
  for (int i = 0; i < 3 * 65536 + 1234; ++i) bytes += static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// Counts folders as well as files, at any depth, so a result of 0 means that the download's own
// folder is gone too and not merely emptied.
std::size_t entries_left_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator{}));
}

class UpdateControllerTest : public ::testing::Test {
 protected:
  // The status callback captures the fixture, so the controller must not outlive it. Tests keep it
  // in a local variable, which is destroyed before the fixture's members are.
  std::unique_ptr<UpdateController> make_controller(SemVer current, const std::string& path,
                                                    bool enabled = true,
                                                    bool with_downloader = true) {
    std::unique_ptr<kv::update::IInstallerDownloader> downloader;
    // When this is skipped the controller gets a null downloader, a setup in which checks can
    // still be made.
    if (with_downloader) {
      // The downloader works below temp_, which is why tests can inspect that folder to see what a
      // download left behind.
      downloader = std::make_unique<kv::update::HttpsInstallerDownloader>(
          kv::update::installer_user_agent("1.0.1"), cert_.cert_pem, temp_.path(),
          kv::update::test::kLoadedConnectMs);
    }
    return std::make_unique<UpdateController>(
        UpdateController::Config{current, server_.url(path), enabled},
        std::make_unique<kv::update::HttpsUpdateChecker>("1.0.1", 0, cert_.cert_pem,
                                                         kv::update::test::kLoadedTimeouts),
        [this](const UpdateStatus& s) { recorder_.on_status(s); }, std::move(downloader));
  }

  // Serves a manifest announcing `latest` with the installer at `installer_path`.
  void serve_manifest(const std::string& latest, const std::string& installer_path,
                      const std::string& sha256, long long size) {
    server_.set_reply(
        "/m.json", Reply{200, kv::update::test::manifest_text(latest, server_.url(installer_path),
                                                              sha256, size)});
  }

  // Checks, expects an available update and returns the controller.
  std::unique_ptr<UpdateController> available_controller() {
    // The current version is 1.0.1, so the caller must first have served a manifest with a higher
    // one; otherwise the wait below runs into its timeout.
    auto controller = make_controller(SemVer{1, 0, 1}, "/m.json");
    controller->start_check();
    EXPECT_TRUE(recorder_.wait_for_status(is<kv::update::StatusAvailable>));
    return controller;
  }

  // The usual done callback, which stores the result where wait_for_results can see it.
  auto done() {
    return [this](const DownloadResult& r) { recorder_.on_done(r); };
  }

  // The order of these members matters: server_ needs cert_, and sha_ needs both bytes_ and
  // scratch_. The digest file gets a folder of its own so that counts of entries in temp_ see
  // nothing but what downloads put there.
  const kv::update::test::TestCertificate& cert_ = kv::update::test::loopback_certificate();
  HttpsTestServer server_{cert_};
  kv::test::TempDir temp_;
  kv::test::TempDir scratch_;
  Recorder recorder_;
  const std::string bytes_ = installer_bytes();
  const std::string sha_ = sha256_of(bytes_, scratch_.path() / "digest");
};

TEST_F(UpdateControllerTest, ComparesTheLatestVersionWithTheCurrentOne) {
  struct Case {
    const char* latest;
    bool available;
  };
  for (const Case& c : {Case{"1.0.1", false}, Case{"1.0.2", true}, Case{"1.0.0", false},
                        Case{"1.0.10", true}, Case{"0.9.99", false}}) {
    serve_manifest(c.latest, "/dl/a.exe", sha_, 1000);
    // A new recorder for each round lets the check for exactly one status below count this
    // controller's reports only. It is declared before the controller, so it is destroyed after it
    // and the callback's reference stays valid.
    Recorder recorder;
    UpdateController controller(
        {SemVer{1, 0, 1}, server_.url("/m.json"), true},
        std::make_unique<kv::update::HttpsUpdateChecker>("1.0.1", 0, cert_.cert_pem,
                                                         kv::update::test::kLoadedTimeouts),
        [&](const UpdateStatus& s) { recorder.on_status(s); }, nullptr);
    // The starting state can be read but is not reported: the callback's first call comes with the
    // outcome of the check.
    EXPECT_TRUE(is<kv::update::StatusNotChecked>(controller.status()));
    controller.start_check();
    ASSERT_TRUE(recorder.wait_for_status([](const UpdateStatus& s) {
      return !is<kv::update::StatusNotChecked>(s);
    })) << c.latest;
    const auto statuses = recorder.statuses();
    // One check gives one report. A new intermediate status, for example for a check in progress,
    // would break this test.
    ASSERT_EQ(statuses.size(), 1u) << c.latest;
    if (!c.available) {
      EXPECT_TRUE(is<kv::update::StatusUpToDate>(statuses[0])) << c.latest;
      continue;
    }
    ASSERT_TRUE(is<kv::update::StatusAvailable>(statuses[0])) << failure_text(statuses[0]);
    const auto& available = std::get<kv::update::StatusAvailable>(statuses[0]);
    EXPECT_EQ(kv::update::to_string(available.version), c.latest);
    EXPECT_EQ(available.release_notes_url, std::string("https://example.test/notes/") + c.latest);
    EXPECT_EQ(available.release_notes_summary, "Faster replay.");
    EXPECT_EQ(available.installer_url, server_.url("/dl/a.exe"));
    EXPECT_EQ(available.installer_sha256, sha_);
    EXPECT_EQ(available.installer_size_bytes, 1000u);
  }
}

// The prefix tells where a check failed: "parse:" is followed by the name of a ManifestError, and
// "net:" by the checker's own token, as in "net:http_500".
TEST_F(UpdateControllerTest, FailuresCarryParseAndNetPrefixes) {
  server_.set_reply("/bad-sha.json",
                    Reply{200, kv::update::test::manifest_text("1.0.2", server_.url("/a.exe"),
                                                               std::string(64, 'A'), 10)});
  server_.set_reply("/broken.json", Reply{500, "trouble"});
  server_.set_reply("/empty.json", Reply{200, ""});
  struct Case {
    const char* path;
    const char* error;
  };
  for (const Case& c :
       {Case{"/bad-sha.json", "parse:InvalidSha256"}, Case{"/broken.json", "net:http_500"},
        Case{"/empty.json", "net:empty_body"}, Case{"/absent.json", "net:http_404"}}) {
    auto controller = make_controller(SemVer{1, 0, 1}, c.path);
    // The fixture's recorder is shared by all rounds, so the wait is for one more status than
    // before. Waiting for a failed status instead could be met at once by the round before.
    const auto before = recorder_.statuses().size();
    controller->start_check();
    ASSERT_TRUE(recorder_.wait_for_statuses(before + 1));
    EXPECT_EQ(failure_text(recorder_.statuses().back()), c.error);
  }
}

TEST_F(UpdateControllerTest, DisabledControllerNeverChecks) {
  serve_manifest("1.0.2", "/dl/a.exe", sha_, 10);
  auto controller = make_controller(SemVer{1, 0, 1}, "/m.json", false);
  EXPECT_TRUE(is<kv::update::StatusDisabled>(controller->status()));
  // The two calls behave differently on a disabled controller: the check is dropped without any
  // report, while the download still answers its done callback with "wrong_state".
  controller->start_check();
  controller->start_download(done());
  // There is no event to wait for when nothing should happen, so this leaves time for an unwanted
  // request to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.targets().size(), 0u);
  EXPECT_TRUE(is<kv::update::StatusDisabled>(controller->status()));
  EXPECT_TRUE(recorder_.statuses().empty());
  ASSERT_EQ(recorder_.results().size(), 1u);
  EXPECT_EQ(recorder_.results()[0].error, "wrong_state");
}

TEST_F(UpdateControllerTest, ASecondCheckWhileTheFirstIsHeldMakesNoRequest) {
  // The final true makes the server hold the answer until release(), which keeps the first check
  // pending while the others are started.
  server_.set_reply("/m.json", Reply{200,
                                     kv::update::test::manifest_text(
                                         "1.0.2", server_.url("/dl/a.exe"), sha_, 1000),
                                     true,
                                     {},
                                     0,
                                     true});
  auto controller = make_controller(SemVer{1, 0, 1}, "/m.json");
  controller->start_check();
  // Without this wait the repeated calls could come before the first request was sent, and the
  // test would not cover a check that is already on the wire.
  ASSERT_TRUE(server_.wait_for_requests("/m.json", 1));
  controller->start_check();
  controller->start_check();
  std::this_thread::sleep_for(300ms);
  server_.release();
  ASSERT_TRUE(recorder_.wait_for_status(is<kv::update::StatusAvailable>));
  // Checks started while one is pending are dropped, not queued: there is one request and one
  // report for three calls.
  EXPECT_EQ(server_.requests_for("/m.json"), 1);
  EXPECT_EQ(recorder_.statuses().size(), 1u);

  // Once the answer is in, the next check asks again.
  controller->start_check();
  ASSERT_TRUE(server_.wait_for_requests("/m.json", 2));
  ASSERT_TRUE(recorder_.wait_for_statuses(2));
}

TEST_F(UpdateControllerTest, ImmediateDownloadFailuresReachDoneBeforeStartReturns) {
  auto controller = make_controller(SemVer{1, 0, 1}, "/m.json");
  std::optional<DownloadResult> result;
  // A plain local is enough here because done is expected to run inside start_download, on this
  // same thread. No update has been found yet, so the answer is "wrong_state".
  controller->start_download([&](const DownloadResult& r) { result = r; });
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->error, "wrong_state");
  EXPECT_TRUE(result->path.empty());

  serve_manifest("1.0.2", "/dl/a.exe", sha_, 1000);
  UpdateController no_downloader(
      {SemVer{1, 0, 1}, server_.url("/m.json"), true},
      std::make_unique<kv::update::HttpsUpdateChecker>("1.0.1", 0, cert_.cert_pem,
                                                       kv::update::test::kLoadedTimeouts),
      [this](const UpdateStatus& s) { recorder_.on_status(s); }, nullptr);
  no_downloader.start_check();
  ASSERT_TRUE(recorder_.wait_for_status(is<kv::update::StatusAvailable>));
  // Clears the first answer so that the check below cannot be satisfied by it. This time an update
  // is available, and only the missing downloader stands in the way.
  result.reset();
  no_downloader.start_download([&](const DownloadResult& r) { result = r; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error, "no_downloader");
}

TEST_F(UpdateControllerTest, VerifiedDownloadKeepsTheServedBytesUnderTheInstallerName) {
  server_.set_reply("/dl/LumaroStudio-1.0.2.exe", Reply{200, bytes_});
  serve_manifest("1.0.2", "/dl/LumaroStudio-1.0.2.exe", sha_,
                 static_cast<long long>(bytes_.size()));
  // Both replies have to be in place before this line, because it runs the check at once.
  auto controller = available_controller();
  controller->start_download(done());
  ASSERT_TRUE(recorder_.wait_for_results(1));

  const auto result = recorder_.results()[0];
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.error, "");
  // The name comes from the last part of the installer's URL. The next check places it exactly two
  // levels below temp_, so each download has a folder between the root and the file.
  EXPECT_EQ(result.path.filename(), "LumaroStudio-1.0.2.exe");
  EXPECT_EQ(result.path.parent_path().parent_path(), temp_.path());
  EXPECT_EQ(read_file(result.path), bytes_);
  // The folder is the user's alone, and holds nothing but the installer.
  struct stat info {};
  ASSERT_EQ(::stat(result.path.parent_path().c_str(), &info), 0);
  // The mask removes the file-type bits from st_mode and leaves the permissions: 0700 gives access
  // to the owner and to nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(entries_left_in(result.path.parent_path()), 1u);

  // A verified download has no status of its own: it stays StatusDownloading with a fraction of 1.
  // The status is read as soon as done has been called, so it must be final by then.
  const auto status = controller->status();
  ASSERT_TRUE(is<kv::update::StatusDownloading>(status)) << failure_text(status);
  const auto& downloading = std::get<kv::update::StatusDownloading>(status);
  EXPECT_EQ(downloading.fraction, 1.0f);
  EXPECT_EQ(downloading.bytes_received, bytes_.size());
  EXPECT_EQ(downloading.total_bytes, bytes_.size());
  EXPECT_EQ(kv::update::to_string(downloading.version), "1.0.2");

  // The manifest check was the first request, so the last user agent belongs to the installer
  // download. It must be the installer's string and not the checker's.
  const auto ua = server_.user_agents().back();
  EXPECT_EQ(ua, kv::update::installer_user_agent("1.0.1"));
}

TEST_F(UpdateControllerTest, WithoutContentLengthFractionsUseTheManifestSize) {
  // Two things are tested together: false leaves out Content-Length, so the total has to come from
  // the manifest, and the path ends in a slash, so there is no file name to take and the default
  // name must be used.
  server_.set_reply("/dl/", Reply{200, bytes_, false});
  serve_manifest("1.0.2", "/dl/", sha_, static_cast<long long>(bytes_.size()));
  auto controller = available_controller();
  controller->start_download(done());
  ASSERT_TRUE(recorder_.wait_for_results(1));
  const auto result = recorder_.results()[0];
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.path.filename(), "LumaroStudio-Setup.exe");
  EXPECT_EQ(read_file(result.path), bytes_);

  std::vector<kv::update::StatusDownloading> progress;
  for (const auto& s : recorder_.statuses()) {
    if (const auto* d = std::get_if<kv::update::StatusDownloading>(&s)) progress.push_back(*d);
  }
  // The first is the start at 0, the last the verified file at 1; the rest are progress.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().bytes_received, 0u);
  EXPECT_EQ(progress.front().fraction, 0.0f);
  std::uint64_t last = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.total_bytes, bytes_.size());
    // Equal values are allowed: the final status may repeat the byte count of the last progress
    // report.
    EXPECT_GE(p.bytes_received, last);
    last = p.bytes_received;
    // Divides as double before narrowing to float, and holds for every report, from 0 / 197842 at
    // the start to 197842 / 197842 at the end.
    EXPECT_FLOAT_EQ(p.fraction, static_cast<float>(static_cast<double>(p.bytes_received) /
                                                   static_cast<double>(bytes_.size())));
  }
  EXPECT_EQ(progress.back().fraction, 1.0f);
}

TEST_F(UpdateControllerTest, DigestMismatchFailsAndLeavesNoFile) {
  server_.set_reply("/dl/a.exe", Reply{200, bytes_});
  // A well-formed digest that belongs to other bytes. The manifest therefore parses and the size
  // is right, so the failure can only come from comparing digests after the download.
  const std::string wrong(64, 'e');
  serve_manifest("1.0.2", "/dl/a.exe", wrong, static_cast<long long>(bytes_.size()));
  auto controller = available_controller();
  controller->start_download(done());
  ASSERT_TRUE(recorder_.wait_for_results(1));

  const auto result = recorder_.results()[0];
  const std::string expected = "sha256_mismatch:expected=" + wrong + ":got=" + sha_;
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, expected);
  EXPECT_TRUE(result.path.empty());
  EXPECT_EQ(failure_text(controller->status()), expected);
  // Zero entries means that the rejected file and the folder made for it are both gone.
  EXPECT_EQ(entries_left_in(temp_.path()), 0u);
}

TEST_F(UpdateControllerTest, DownloadsBeyondTheManifestSizeStop) {
  // One byte less than is served, 197841 against 197842, while the digest is correct. The size is
  // thus the only thing wrong.
  const auto size = static_cast<long long>(bytes_.size()) - 1;
  // With a length the excess can be seen from the header; without one it only shows when the bytes
  // are counted. Both must end in the same error and leave nothing on disk.
  for (bool with_length : {true, false}) {
    server_.set_reply("/dl/a.exe", Reply{200, bytes_, with_length});
    serve_manifest("1.0.2", "/dl/a.exe", sha_, size);
    Recorder recorder;
    UpdateController controller(
        {SemVer{1, 0, 1}, server_.url("/m.json"), true},
        std::make_unique<kv::update::HttpsUpdateChecker>("1.0.1", 0, cert_.cert_pem,
                                                         kv::update::test::kLoadedTimeouts),
        [&](const UpdateStatus& s) { recorder.on_status(s); },
        std::make_unique<kv::update::HttpsInstallerDownloader>("ua", cert_.cert_pem, temp_.path(),
                                                               kv::update::test::kLoadedConnectMs));
    controller.start_check();
    ASSERT_TRUE(recorder.wait_for_status(is<kv::update::StatusAvailable>));
    controller.start_download([&](const DownloadResult& r) { recorder.on_done(r); });
    ASSERT_TRUE(recorder.wait_for_results(1));
    EXPECT_EQ(recorder.results()[0].error, "download_too_large") << with_length;
    EXPECT_EQ(failure_text(controller.status()), "download_too_large");
    EXPECT_EQ(entries_left_in(temp_.path()), 0u);
  }
}

TEST_F(UpdateControllerTest, InstallPressedTwiceDownloadsOnce) {
  // The held reply keeps the first download open, so the second start is certain to meet one in
  // progress.
  server_.set_reply("/dl/a.exe", Reply{200, bytes_, true, {}, 0, true});
  serve_manifest("1.0.2", "/dl/a.exe", sha_, static_cast<long long>(bytes_.size()));
  auto controller = available_controller();
  int second_calls = 0;
  controller->start_download(done());
  // Ignored without a word: its done callback is never called, unlike a start with no update
  // available, which is answered with "wrong_state". A caller must not rely on done for a repeated
  // press.
  controller->start_download([&](const DownloadResult&) { ++second_calls; });
  ASSERT_TRUE(server_.wait_for_requests("/dl/a.exe", 1));
  server_.release();
  ASSERT_TRUE(recorder_.wait_for_results(1));
  EXPECT_TRUE(recorder_.results()[0].ok) << recorder_.results()[0].error;
  EXPECT_EQ(server_.requests_for("/dl/a.exe"), 1);
  EXPECT_EQ(second_calls, 0);

  // A check while the installer is in place replaces the status with its own answer.
  controller->start_check();
  // The newest status before this was a finished download, so an available update can only come
  // from the new check.
  ASSERT_TRUE(recorder_.wait_for_status(is<kv::update::StatusAvailable>));
}

TEST_F(UpdateControllerTest, DestroyingTheControllerCancelsATricklingDownload) {
  // Ten bytes a second: the download would take hours, and never trips the no-progress limit.
  server_.set_reply("/dl/a.exe", Reply{200, std::string(100000, 'x'), true, {}, 100});
  serve_manifest("1.0.2", "/dl/a.exe", sha_, 100000);
  auto controller = available_controller();
  bool done_called = false;
  controller->start_download([&](const DownloadResult&) { done_called = true; });
  // Waits until bytes have come in, so that the destruction below interrupts a transfer and not a
  // connection that is still being set up.
  ASSERT_TRUE(recorder_.wait_for_status([](const UpdateStatus& s) {
    const auto* d = std::get_if<kv::update::StatusDownloading>(&s);
    return d && d->bytes_received > 0;
  }));

  const auto reported = recorder_.statuses().size();
  const auto start = std::chrono::steady_clock::now();
  // The destructor has to end the download and return promptly. Afterwards neither done nor the
  // status callback may have been called, since both point into objects that could be gone by
  // then.
  controller.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(done_called);
  EXPECT_EQ(recorder_.statuses().size(), reported);
  // The cancelled download took its private folder with it.
  EXPECT_EQ(entries_left_in(temp_.path()), 0u);
}

TEST_F(UpdateControllerTest, DestroyingTheControllerCancelsATricklingCheck) {
  // 5000 bytes at one every 100 ms would take about 500 seconds, so the 10-second bound below
  // proves that the check was cut short.
  server_.set_reply("/m.json", Reply{200, std::string(5000, ' '), true, {}, 100});
  auto controller = make_controller(SemVer{1, 0, 1}, "/m.json");
  controller->start_check();
  ASSERT_TRUE(server_.wait_for_requests("/m.json", 1));
  // The request has been seen by now; this gives the answer time to start, so the cancel falls in
  // the middle of the body.
  std::this_thread::sleep_for(500ms);
  const auto start = std::chrono::steady_clock::now();
  controller.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A check ended by destruction is not reported at all, not even as a failure.
  EXPECT_TRUE(recorder_.statuses().empty());
}

TEST_F(UpdateControllerTest, AStatusCallbackMayStartTheNextCheck) {
  serve_manifest("1.0.1", "/dl/a.exe", sha_, 10);
  std::atomic<int> reports{0};
  // The callback needs the controller, which does not exist yet when the callback is made. The
  // pointer is filled in before start_check, and no report comes before that, so the callback
  // never sees it null.
  UpdateController* self = nullptr;
  UpdateController controller(
      {SemVer{1, 0, 1}, server_.url("/m.json"), true},
      std::make_unique<kv::update::HttpsUpdateChecker>("1.0.1", 0, cert_.cert_pem,
                                                       kv::update::test::kLoadedTimeouts),
      [&](const UpdateStatus& s) {
        recorder_.on_status(s);
        // Only the first report starts another check; otherwise each answer would start the next
        // without end. For the second request to be made, the controller must count the first
        // check as finished before it reports, and must not hold a lock that start_check needs.
        if (++reports == 1) self->start_check();
      },
      nullptr);
  self = &controller;
  controller.start_check();
  ASSERT_TRUE(recorder_.wait_for_statuses(2));
  EXPECT_EQ(server_.requests_for("/m.json"), 2);
}

TEST_F(UpdateControllerTest, AThrowingStatusCallbackLeavesNothingStuck) {
  server_.set_reply("/dl/a.exe", Reply{200, bytes_});
  serve_manifest("1.0.2", "/dl/a.exe", sha_, static_cast<long long>(bytes_.size()));
  std::atomic<int> calls{0};
  UpdateController controller(
      {SemVer{1, 0, 1}, server_.url("/m.json"), true},
      std::make_unique<kv::update::HttpsUpdateChecker>("1.0.1", 0, cert_.cert_pem,
                                                       kv::update::test::kLoadedTimeouts),
      [&](const UpdateStatus&) {
        // Counts and then throws on every report, so nothing is recorded and the test has to poll
        // controller.status() instead of waiting on the recorder.
        ++calls;
        throw std::runtime_error("status callback failed");
      },
      std::make_unique<kv::update::HttpsInstallerDownloader>("ua", cert_.cert_pem, temp_.path(),
                                                             kv::update::test::kLoadedConnectMs));
  controller.start_check();
  // A single deadline shared by all the polling loops below, so the loops together cannot wait
  // much longer than 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!is<kv::update::StatusAvailable>(controller.status()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(is<kv::update::StatusAvailable>(controller.status()));

  // The second round is the point of the test: it only works if the first, with its throwing
  // callbacks, left neither the check nor the download marked as busy.
  for (int round = 1; round <= 2; ++round) {
    controller.start_download(done());
    // Results add up across rounds, so round 1 waits for one and round 2 for two. The done
    // callback does not throw and has to be reached although the status callback does.
    ASSERT_TRUE(recorder_.wait_for_results(static_cast<std::size_t>(round)));
    EXPECT_TRUE(recorder_.results().back().ok) << recorder_.results().back().error;
    // The next download needs an available update again.
    controller.start_check();
    // The status is still that of the finished download when the check starts, so seeing an
    // available update means that the new check has been answered.
    while (!is<kv::update::StatusAvailable>(controller.status()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_EQ(server_.requests_for("/dl/a.exe"), 2);
  // The count can only pass 4 if the controller goes on reporting after earlier reports have
  // thrown.
  EXPECT_GT(calls.load(), 4);
}

}  // namespace
