#pragma once
// The update check's back ends in tests: a checker that answers every check with one manifest,
// and a downloader that "downloads" by copying a prepared file.

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/update/installer_downloader.h"
#include "kv/update/update_checker.h"

namespace kv::editor::testing {

// Answers every check with one manifest and notes the addresses asked for.
class FakeUpdateChecker final : public kv::update::IUpdateChecker {
 public:
  FakeUpdateChecker(kv::update::UpdateManifest manifest,
                    std::shared_ptr<std::vector<std::string>> urls)
      : manifest_(std::move(manifest)), urls_(std::move(urls)) {}
  std::future<kv::update::UpdateCheckResult> check(std::string_view url) override {
    urls_->emplace_back(url);
    std::promise<kv::update::UpdateCheckResult> answer;
    answer.set_value(manifest_);
    return answer.get_future();
  }

 private:
  kv::update::UpdateManifest manifest_;
  std::shared_ptr<std::vector<std::string>> urls_;
};

// "Downloads" by copying a prepared file to a fresh path.
class FakeInstallerDownloader final : public kv::update::IInstallerDownloader {
 public:
  FakeInstallerDownloader(std::filesystem::path source, std::filesystem::path target)
      : source_(std::move(source)), target_(std::move(target)) {}
  std::future<kv::update::DownloadResult> download(std::string_view,
                                                   kv::update::ProgressCallback progress,
                                                   std::uint64_t) override {
    std::filesystem::copy_file(source_, target_, std::filesystem::copy_options::overwrite_existing);
    const auto size = std::filesystem::file_size(target_);
    if (progress) progress(kv::update::DownloadProgress{size, size});
    std::promise<kv::update::DownloadResult> result;
    result.set_value(kv::update::DownloadResult{true, target_, ""});
    return result.get_future();
  }

 private:
  std::filesystem::path source_;
  std::filesystem::path target_;
};

}  // namespace kv::editor::testing
