#pragma once
// Downloading the installer and hashing it. The downloader never gives the file the installer's
// name: it hands on an unverified file, and only whoever knows the expected digest (the update
// controller) renames it, after the digest matched.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace kv::update {

struct DownloadProgress {
  std::uint64_t bytes_received = 0;
  std::uint64_t total_bytes = 0;  // 0 when the server sent no length
};

// On failure `path` is empty: nothing is left on disk.
struct DownloadResult {
  bool ok = false;
  std::filesystem::path path;
  std::string error;
};

using ProgressCallback = std::function<void(const DownloadProgress&)>;

// The name the installer is saved under: the last segment of the URL's path (the part before
// the first "?"), unchanged, when it is 1 to 128 of A-Z a-z 0-9 "." "-" "_" and does not
// begin with "." (no hidden file, no "." or ".."); otherwise kDefaultInstallerName.
std::string installer_file_name(std::string_view url);
inline constexpr std::string_view kDefaultInstallerName = "LumaroStudio-Setup.exe";

// The unverified file is the installer's name plus this suffix, in a private folder.
inline constexpr std::string_view kUnverifiedSuffix = ".tmp";
// Where an unverified file goes once its digest matched: the same folder, the suffix dropped.
std::filesystem::path verified_installer_path(const std::filesystem::path& unverified);

// The SHA-256 of the file as 64 lowercase hexadecimal digits; empty when it cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path);

// Starting the installer, on this platform: nothing downloaded is executed or handed to another
// program to open. Always false, so the editor keeps running and shows the verified file's path
// for the user to install from.
bool start_installer(const std::filesystem::path& installer);

// "LumaroStudio/<version> (Linux; <arch>)".
std::string installer_user_agent(std::string_view app_version);

inline constexpr long kDownloadConnectTimeoutMs = 5000 + 5000;  // resolve + connect
inline constexpr long kDownloadNoProgressSeconds = 30;          // send / receive

struct DownloadOptions {
  // Above this many bytes (announced or received) the download stops with
  // "download_too_large"; 0 sets no limit.
  std::uint64_t size_limit = 0;
  // Added to the system's CA store for this download only.
  std::string extra_ca_pem;
  // The folder in which the private download folder is made; empty means the system's
  // temporary folder.
  std::filesystem::path temp_root;
  std::shared_ptr<const std::atomic<bool>> cancelled;
  // Name, TCP and TLS with the CA store; tests on a loaded machine lengthen it.
  long connect_timeout_ms = kDownloadConnectTimeoutMs;
};

// Downloads `url` into a new folder of mode 0700 under the temporary folder, into a file created
// exclusively there. Success: {true, <folder>/<name>.tmp, ""}. Failure: the file and the folder
// are removed and the error is one of "invalid_url", "temp_open_failed", "open_failed",
// "connect_failed", "open_request_failed", "send_failed", "receive_response_failed",
// "http_" + code, "write_failed", "empty_body", "download_too_large", "cancelled".
// `progress` runs on the calling thread after each chunk written.
DownloadResult download_installer(std::string_view user_agent, std::string_view url,
                                  const ProgressCallback& progress,
                                  const DownloadOptions& options = {});

class IInstallerDownloader {
 public:
  virtual ~IInstallerDownloader() = default;
  // Starts the download and returns at once; `progress` runs on the download's own thread.
  // `size_limit` as in DownloadOptions.
  virtual std::future<DownloadResult> download(std::string_view url, ProgressCallback progress,
                                               std::uint64_t size_limit) = 0;
  // Stops every download running or started later ("cancelled").
  virtual void cancel() {}
};

class HttpsInstallerDownloader final : public IInstallerDownloader {
 public:
  explicit HttpsInstallerDownloader(std::string user_agent, std::string extra_ca_pem = {},
                                    std::filesystem::path temp_root = {},
                                    long connect_timeout_ms = kDownloadConnectTimeoutMs);
  // Cancels its downloads; their futures stay valid and soon hold "cancelled".
  ~HttpsInstallerDownloader() override;

  std::future<DownloadResult> download(std::string_view url, ProgressCallback progress,
                                       std::uint64_t size_limit) override;
  void cancel() override;

  const std::string& user_agent() const { return user_agent_; }

 private:
  std::string user_agent_;
  std::string extra_ca_pem_;
  std::filesystem::path temp_root_;
  long connect_timeout_ms_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace kv::update
