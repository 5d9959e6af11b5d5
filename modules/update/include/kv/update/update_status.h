#pragma once
// What the update controller reports, and the record the editor's update banner draws from it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "kv/update/semver.h"

namespace kv::update {

struct StatusDisabled {};
struct StatusNotChecked {};
struct StatusUpToDate {};

struct StatusAvailable {
  SemVer version;
  std::string release_notes_url;
  std::string release_notes_summary;
  std::string installer_url;
  std::string installer_sha256;
  std::uint64_t installer_size_bytes = 0;
};

// A short lower-case token: kNetFailurePrefix + network error, kParseFailurePrefix + manifest
// error name (a check's failures), or a download failure.
struct StatusFailed {
  std::string error;
};

inline constexpr std::string_view kNetFailurePrefix = "net:";
inline constexpr std::string_view kParseFailurePrefix = "parse:";

// Whether the failure is a manifest check's rather than the installer download's.
bool is_check_failure(const StatusFailed& failed);

struct StatusDownloading {
  SemVer version;
  std::string release_notes_url;
  std::uint64_t bytes_received = 0;
  std::uint64_t total_bytes = 0;
  float fraction = 0.0f;  // 0..1; 1 once the download is complete
};

using UpdateStatus = std::variant<StatusDisabled, StatusNotChecked, StatusUpToDate, StatusAvailable,
                                  StatusFailed, StatusDownloading>;

// A download counts as downloaded once its fraction reaches 1.
enum class UpdateBannerKind : int { available = 0, downloading = 1, downloaded = 2 };

struct UpdateBannerModel {
  bool visible = false;
  UpdateBannerKind kind = UpdateBannerKind::available;
  std::string version_text;
  std::string summary;
  std::string release_notes_url;
  float fraction = 0.0f;
  std::uint64_t bytes_received = 0;
  std::uint64_t total_bytes = 0;
  std::function<void(const std::string&)> on_dismiss;  // receives the version text
  std::function<void()> on_install;
};

// An available update shows unless its version is the dismissed one; a download always shows;
// every other status hides the banner. The two callbacks are always stored.
UpdateBannerModel make_banner_model(const UpdateStatus& status,
                                    const std::string& dismissed_version,
                                    std::function<void(const std::string&)> on_dismiss,
                                    std::function<void()> on_install);

}  // namespace kv::update
