#pragma once
// Assets built into the program (fonts, shaders, images), looked up by name before the file
// beside the executable is read. This build embeds none by default; a build or a test that has
// some registers them at start.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::editor {

// The bytes of the asset with exactly this name ("fonts/Inter-Regular.ttf"), or null when none
// is registered. The bytes stay valid for the life of the process.
const std::vector<std::uint8_t>* find_embedded_asset(std::string_view name);

// Adds or replaces an asset. Replacing one invalidates the bytes an earlier look-up returned,
// so only start-up and tests register.
void register_embedded_asset(std::string name, std::vector<std::uint8_t> bytes);
// Removes an asset; unknown names are ignored.
void unregister_embedded_asset(std::string_view name);

}  // namespace kv::editor
