/*
 * Downloads an installer into a private temporary folder under an unverified name, and offers the
 * hash and the final name as separate steps. download_installer() blocks while it creates the
 * folder, streams each chunk to disk through https_get and closes the file. Only a complete,
 * non-empty file is kept; on other exits DownloadFolder removes what it made.
 * HttpsInstallerDownloader runs this as an asynchronous task that shares its cancellation flag. No
 * hash is compared here, so a successful result is still unverified.
 */
#include "kv/update/installer_downloader.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

#include "kv/core/worker_guard.h"
#include "https_get.h"
#include "kv/update/update_checker.h"
#include "platform_name.h"

namespace kv::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDigestChunk = 65536;

// Writes all of `data`, retrying short writes and interrupted calls.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, because retrying it could loop forever. After a short write of 4
    // bytes out of 10, the next call starts at the fifth.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The private folder and the file in it; both go unless released.
class DownloadFolder {
 public:
  // The file goes before the folder, since only an empty folder can be removed. Errors land in
  // `ec`, so clean-up does not throw.
  ~DownloadFolder() {
    if (fd_ >= 0) ::close(fd_);
    if (keep_) return;
    std::error_code ec;
    if (!file_.empty()) fs::remove(file_, ec);
    if (!folder_.empty()) fs::remove(folder_, ec);
  }

  bool create(const fs::path& root, const std::string& name) {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string.
    std::string pattern = (root / "LumaroStudio-update-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700: no other user can plant or read anything there.
    if (!::mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    file_ = folder_ / (name + std::string(kUnverifiedSuffix));
    // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has this name.
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // With the name cleared, the destructor leaves alone a file this object did not create, but
    // still removes the folder.
    if (fd_ < 0) file_.clear();
    return fd_ >= 0;
  }

  int fd() const { return fd_; }
  const fs::path& file() const { return file_; }

  // Flushes and closes the file; false when the data may not all be on disk.
  bool close() {
    // Two separate statements, so the descriptor is closed even when the flush fails.
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    // Given up even after a failed close: the number may soon belong to another file, which the
    // destructor must not close.
    fd_ = -1;
    return synced && closed;
  }

  void keep() { keep_ = true; }

 private:
  fs::path folder_;
  fs::path file_;
  int fd_ = -1;
  bool keep_ = false;
};

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// Only works out the path and renames nothing. A name without the suffix, or one that is nothing
// but the suffix, comes back unchanged.
fs::path verified_installer_path(const fs::path& unverified) {
  std::string name = unverified.filename().string();
  if (name.size() > kUnverifiedSuffix.size() &&
      std::string_view(name).substr(name.size() - kUnverifiedSuffix.size()) == kUnverifiedSuffix) {
    name.resize(name.size() - kUnverifiedSuffix.size());
  }
  return unverified.parent_path() / name;
}

// Empty text means that the file could not be read or hashed; an empty file still gives 64 digits.
std::string sha256_file_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> chunk(kDigestChunk);
  // The last read usually comes up short and sets the fail state, yet its bytes count. A file of
  // 70000 bytes arrives as 65536 and then 4464, so gcount is used before the stream is tested
  // again.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) {
      return {};
    }
  }
  // Reaching the end is normal, but a read error must not pass off the hash of a partial file as
  // the whole.
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first, so the byte 0xa7 becomes "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

bool start_installer(const fs::path&) { return false; }

std::string installer_user_agent(std::string_view app_version) {
  return "LumaroStudio/" + std::string(app_version) + " (Linux; " + std::string(detail::kArch) +
         ")";
}

DownloadResult download_installer(std::string_view user_agent, std::string_view url,
                                  const ProgressCallback& progress,
                                  const DownloadOptions& options) {
  // Refused before anything is created on disk.
  if (!parse_url(url).valid) return {false, {}, "invalid_url"};

  std::error_code ec;
  fs::path root = options.temp_root;
  // On failure this gives an empty path, which the next check turns into "temp_open_failed".
  if (root.empty()) root = fs::temp_directory_path(ec);
  DownloadFolder folder;
  if (root.empty() || !folder.create(root, installer_file_name(url))) {
    return {false, {}, "temp_open_failed"};
  }

  std::uint64_t received = 0;
  const std::uint64_t limit = options.size_limit;
  kv::core::WorkerGuard guard("installer download progress");
  detail::GetRequest request;
  request.url = url;
  request.user_agent = user_agent;
  request.extra_ca_pem = options.extra_ca_pem;
  request.connect_timeout_ms = options.connect_timeout_ms;
  request.no_progress_seconds = kDownloadNoProgressSeconds;
  request.cancelled = options.cancelled.get();
  request.on_body = [&](std::string_view chunk, std::int64_t announced) -> std::string {
    // An unannounced length (-1) becomes 0, which progress sees as the total. With a limit of 1000
    // and 900 bytes received, a chunk of 101 is refused before it is written.
    const std::uint64_t total = announced > 0 ? static_cast<std::uint64_t>(announced) : 0;
    // A server that sends more than the manifest promised is not trusted to stop on its own.
    if (limit > 0 && (total > limit || received + chunk.size() > limit)) {
      return "download_too_large";
    }
    if (!write_all(folder.fd(), chunk)) return "write_failed";
    received += chunk.size();
    // The guard is there for a throwing progress callback: an exception that reached on_write
    // would end the download as "receive_response_failed".
    if (progress) guard.run([&] { progress(DownloadProgress{received, total}); });
    return {};
  };

  const std::string error = detail::https_get(request);
  // Closed before success is decided, because a failed flush also spoils the download. A transfer
  // error is still reported first.
  const bool closed = folder.close();
  if (!error.empty()) return {false, {}, error};
  if (!closed) return {false, {}, "write_failed"};
  if (received == 0) return {false, {}, "empty_body"};
  // From here on the caller owns the folder and the file.
  folder.keep();
  return {true, folder.file(), {}};
}

HttpsInstallerDownloader::HttpsInstallerDownloader(std::string user_agent, std::string extra_ca_pem,
                                                   std::filesystem::path temp_root,
                                                   long connect_timeout_ms)
    : user_agent_(std::move(user_agent)),
      extra_ca_pem_(std::move(extra_ca_pem)),
      temp_root_(std::move(temp_root)),
      connect_timeout_ms_(connect_timeout_ms),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

HttpsInstallerDownloader::~HttpsInstallerDownloader() { cancel(); }

// Running tasks hold the same flag through the shared pointer. Nothing here clears it, so a later
// download from this object is stopped as well.
void HttpsInstallerDownloader::cancel() { cancelled_->store(true); }

std::future<DownloadResult> HttpsInstallerDownloader::download(std::string_view url,
                                                               ProgressCallback progress,
                                                               std::uint64_t size_limit) {
  DownloadOptions options{size_limit, extra_ca_pem_, temp_root_, cancelled_, connect_timeout_ms_};
  return std::async(
      std::launch::async, [user_agent = user_agent_, url = std::string(url),
                           progress = std::move(progress), options = std::move(options)] {
        // Starts as a failure, so a run that ends without assigning a result still reports an
        // error.
        DownloadResult result{false, {}, "open_failed"};
        kv::core::WorkerGuard guard("installer download");
        guard.run([&] { result = download_installer(user_agent, url, progress, options); });
        return result;
      });
}

}  // namespace kv::update
