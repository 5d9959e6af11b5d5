/*
 * Checks the helpers behind the update feature one at a time, without contacting a server: file
 * hashing, the choice of an installer's file name, URL parsing, the manifest address, the user
 * agent text and the model of the update banner. Most tests run a table of inputs through one
 * function and print the input when a row fails. The tests share no state, so they can run in any
 * order. Hashing works on real files in a temporary directory, and the manifest address is checked
 * under a temporarily changed environment variable.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kv/update/installer_downloader.h"
#include "kv/update/update_checker.h"
#include "kv/update/update_status.h"
#include "test_support_temp_dir.h"

namespace {

using kv::update::SemVer;

// Binary mode keeps the bytes exactly as given, which the digests depend on. Opening truncates an
// earlier file, and the stream's destructor flushes and closes it, so the content is complete once
// this returns.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(FileDigestTest, StandardVectorsAndFilesOfSeveralChunks) {
  kv::test::TempDir dir;
  struct Case {
    std::string bytes;
    const char* digest;
  };
  // The 56-byte message matters for padding: 56 bytes, one marker byte and an 8-byte length make
  // 65, one more than a 64-byte SHA-256 block, so a second block is needed.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // A million bytes: fifteen whole 65536-byte chunks and a partial one.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "data.bin";
    write_file(path, c.bytes);
    // Prints the size instead of the content, which can be a million characters long.
    EXPECT_EQ(kv::update::sha256_file_hex(path), c.digest) << c.bytes.size();
  }
  // A missing file yields an empty string, which differs from the 64-digit digest of an empty file
  // in the first case.
  EXPECT_EQ(kv::update::sha256_file_hex(dir.path() / "absent"), "");
}

TEST(InstallerNameTest, TakesTheLastSegmentOnlyWhenItIsASafeName) {
  struct Case {
    const char* url;
    const char* name;
  };
  // The query has to be cut off before the last slash is looked for: with "?token=a/b" still
  // attached, the last segment would be "b". A fragment is not cut, so "a.exe#frag" is refused for
  // its "#", and percent escapes are refused too, not decoded. Whatever is refused gets the fixed
  // fallback name.
  const Case cases[] = {
      {"https://h/dl/LumaroStudio-1.0.2.exe", "LumaroStudio-1.0.2.exe"},
      {"https://h/dl/Setup_1.0.2.exe?token=a/b", "Setup_1.0.2.exe"},
      {"https://h/dl/", "LumaroStudio-Setup.exe"},
      {"https://h/dl/?x=1", "LumaroStudio-Setup.exe"},
      {"https://h/dl/.", "LumaroStudio-Setup.exe"},
      {"https://h/dl/..", "LumaroStudio-Setup.exe"},
      // A name that begins with a dot would be a hidden file.
      {"https://h/dl/.bashrc", "LumaroStudio-Setup.exe"},
      {"https://h/dl/.LumaroStudio-1.0.2.exe?v=2", "LumaroStudio-Setup.exe"},
      {"https://h/dl/...", "LumaroStudio-Setup.exe"},
      {"https://h/dl/a.b.exe", "a.b.exe"},
      {"https://h/dl/%2e%2e", "LumaroStudio-Setup.exe"},
      {"https://h/dl/setup%20x.exe", "LumaroStudio-Setup.exe"},
      {"https://h/dl/a b.exe", "LumaroStudio-Setup.exe"},
      {"https://h/dl/a\\b.exe", "LumaroStudio-Setup.exe"},
      {"https://h/dl/\xc3\xa9.exe", "LumaroStudio-Setup.exe"},
      {"https://h/dl/a.exe#frag", "LumaroStudio-Setup.exe"},
      {"no-slash-at-all", "LumaroStudio-Setup.exe"},
      {"", "LumaroStudio-Setup.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::update::installer_file_name(c.url), c.name) << c.url;
  }
  // The length limit is inclusive: 128 characters are kept, 129 give the fallback name.
  const std::string longest(128, 'x');
  EXPECT_EQ(kv::update::installer_file_name("https://h/" + longest), longest);
  EXPECT_EQ(kv::update::installer_file_name("https://h/" + longest + "x"),
            "LumaroStudio-Setup.exe");

  // Only the final ".tmp" goes; the directory and the ".exe" before it stay.
  EXPECT_EQ(kv::update::verified_installer_path("/tmp/d/a.exe.tmp"),
            std::filesystem::path("/tmp/d/a.exe"));
}

TEST(UrlTest, OnlyAbsoluteHttpAndHttpsUrlsAreValid) {
  const auto secure = kv::update::parse_url("https://updates.example.test/api/v1/update.json?v=1");
  ASSERT_TRUE(secure.valid);
  EXPECT_EQ(secure.host, "updates.example.test");
  // The query stays part of the path.
  EXPECT_EQ(secure.path, "/api/v1/update.json?v=1");
  // The URL names no port, so this is the default for https.
  EXPECT_EQ(secure.port, 443);
  EXPECT_TRUE(secure.secure);

  const auto plain = kv::update::parse_url("http://127.0.0.1:8080/m.json");
  ASSERT_TRUE(plain.valid);
  EXPECT_EQ(plain.host, "127.0.0.1");
  EXPECT_EQ(plain.path, "/m.json");
  EXPECT_EQ(plain.port, 8080);
  EXPECT_FALSE(plain.secure);

  // Covers a missing scheme, other schemes, an empty host and a port above 65535.
  for (const char* url : {"", "updates.example.test/api/v1/update.json", "/api/v1/update.json",
                          "file:///etc/passwd", "ftp://example.test/a.exe", "https://",
                          "https://example.test:99999/", "gopher://example.test/"}) {
    EXPECT_FALSE(kv::update::parse_url(url).valid) << url;
  }
}

TEST(UpdateUrlTest, OverrideWinsOnlyWhenNotEmpty) {
  const std::string built_in = "https://updates.lumarostudio.com/api/v1/update.json";
  {
    // The braces end each ScopedEnv before the next one for the same variable is made.
    kv::test::ScopedEnv env("KV_UPDATE_URL_OVERRIDE", nullptr);
    EXPECT_EQ(kv::update::update_manifest_url(), built_in);
  }
  {
    kv::test::ScopedEnv env("KV_UPDATE_URL_OVERRIDE", "");
    EXPECT_EQ(kv::update::update_manifest_url(), built_in);
  }
  {
    kv::test::ScopedEnv env("KV_UPDATE_URL_OVERRIDE", "http://127.0.0.1:9/m.json");
    EXPECT_EQ(kv::update::update_manifest_url(), "http://127.0.0.1:9/m.json");
  }
}

TEST(UserAgentTest, NamesTheProductVersionAndLinux) {
#if defined(__x86_64__)
  // The expected texts contain "x64", hence the architecture guard; on other targets the test body
  // is empty and passes. The checker puts its second argument after "Linux", while the installer's
  // text has no number there.
  EXPECT_EQ(kv::update::checker_user_agent("1.0.1", 0), "LumaroStudio/1.0.1 (Linux 0; x64)");
  EXPECT_EQ(kv::update::installer_user_agent("1.0.1"), "LumaroStudio/1.0.1 (Linux; x64)");
  EXPECT_EQ(kv::update::HttpsUpdateChecker("1.0.1", 0).user_agent(),
            "LumaroStudio/1.0.1 (Linux 0; x64)");
#endif
}

TEST(BannerModelTest, AvailableDownloadingAndEverythingElse) {
  int dismissed = 0, installs = 0;
  auto on_dismiss = [&](const std::string&) { ++dismissed; };
  auto on_install = [&] { ++installs; };

  const kv::update::StatusAvailable available{SemVer{1, 0, 2},   "https://n/1.0.2",    "Faster.",
                                              "https://d/a.exe", std::string(64, 'a'), 1000};
  auto model = kv::update::make_banner_model(available, "", on_dismiss, on_install);
  EXPECT_TRUE(model.visible);
  EXPECT_EQ(model.kind, kv::update::UpdateBannerKind::available);
  EXPECT_EQ(model.version_text, "1.0.2");
  EXPECT_EQ(model.summary, "Faster.");
  EXPECT_EQ(model.release_notes_url, "https://n/1.0.2");
  EXPECT_EQ(model.fraction, 0.0f);
  EXPECT_EQ(model.bytes_received, 0u);
  // The status carries an installer size of 1000, but the model reports byte counts only for a
  // download.
  EXPECT_EQ(model.total_bytes, 0u);
  ASSERT_TRUE(model.on_dismiss && model.on_install);
  model.on_dismiss("1.0.2");
  model.on_install();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(installs, 1);

  // Dismissing 1.0.2 hides it, but not a later 1.0.3.
  EXPECT_FALSE(kv::update::make_banner_model(available, "1.0.2", on_dismiss, on_install).visible);
  auto newer = available;
  newer.version = SemVer{1, 0, 3};
  EXPECT_TRUE(kv::update::make_banner_model(newer, "1.0.2", on_dismiss, on_install).visible);

  // The dismissed version passed below is this same 1.0.2, yet the banner shows: a dismissal hides
  // an offer, not a running download.
  const kv::update::StatusDownloading halfway{SemVer{1, 0, 2}, "https://n/1.0.2", 500, 1000, 0.5f};
  model = kv::update::make_banner_model(halfway, "1.0.2", on_dismiss, on_install);
  EXPECT_TRUE(model.visible);
  EXPECT_EQ(model.kind, kv::update::UpdateBannerKind::downloading);
  EXPECT_EQ(model.version_text, "1.0.2");
  EXPECT_EQ(model.summary, "");
  EXPECT_EQ(model.release_notes_url, "https://n/1.0.2");
  EXPECT_EQ(model.fraction, 0.5f);
  EXPECT_EQ(model.bytes_received, 500u);
  EXPECT_EQ(model.total_bytes, 1000u);

  // The fraction alone turns the kind to downloaded; the byte counts here still say 500 of 1000.
  auto done = halfway;
  done.fraction = 1.0f;
  EXPECT_EQ(kv::update::make_banner_model(done, "", on_dismiss, on_install).kind,
            kv::update::UpdateBannerKind::downloaded);

  for (const kv::update::UpdateStatus& other :
       {kv::update::UpdateStatus{kv::update::StatusDisabled{}},
        kv::update::UpdateStatus{kv::update::StatusNotChecked{}},
        kv::update::UpdateStatus{kv::update::StatusUpToDate{}},
        kv::update::UpdateStatus{kv::update::StatusFailed{"net:http_500"}}}) {
    model = kv::update::make_banner_model(other, "", on_dismiss, on_install);
    EXPECT_FALSE(model.visible);
    // A hidden model still has the kind available, so visible must be read before kind.
    EXPECT_EQ(model.kind, kv::update::UpdateBannerKind::available);
    EXPECT_EQ(model.version_text, "");
    EXPECT_EQ(model.summary, "");
    EXPECT_EQ(model.release_notes_url, "");
    EXPECT_EQ(model.fraction, 0.0f);
    EXPECT_TRUE(model.on_dismiss && model.on_install);
  }
}

}  // namespace
