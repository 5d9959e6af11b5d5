#pragma once
// Writing settings files.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::core {

// Writes the value as JSON indented by two spaces (no trailing newline), creating missing
// parent folders. The file is replaced atomically, so a failure leaves any previous file
// whole. Failures are logged with the description ("panel layout", ...) and give false.
bool write_json_file(const std::filesystem::path& target, const nlohmann::json& value,
                     std::string_view description);

}  // namespace kv::core
