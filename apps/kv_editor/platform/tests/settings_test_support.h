#pragma once
// Test support for the settings files: a temporary application-data folder and the warnings
// logged while a test ran.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "test_support_temp_dir.h"

namespace kv::test {

// Points the application-data folder at a fresh temporary folder for the test's life.
class AppDataScope {
 public:
  AppDataScope() { kv::core::set_app_data_folder(dir_.path()); }
  ~AppDataScope() { kv::core::set_app_data_folder({}); }
  AppDataScope(const AppDataScope&) = delete;
  AppDataScope& operator=(const AppDataScope&) = delete;

  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  TempDir dir_;
};

// The messages (without the line's prefix) logged since construction.
class LogWatch {
 public:
  LogWatch() : before_(kv::core::LogBuffer::instance()->snapshot().total_pushed) {}

  std::vector<std::string> messages() const {
    const auto snap = kv::core::LogBuffer::instance()->snapshot();
    const auto fresh = static_cast<std::size_t>(snap.total_pushed - before_);
    std::vector<std::string> out;
    const std::size_t first = snap.lines.size() > fresh ? snap.lines.size() - fresh : 0;
    for (std::size_t i = first; i < snap.lines.size(); ++i) {
      const auto& text = snap.lines[i].text;
      const auto at = text.find("[kv] ");
      out.push_back(at == std::string::npos ? text : text.substr(at + 5));
    }
    return out;
  }

 private:
  std::uint64_t before_;
};

}  // namespace kv::test
