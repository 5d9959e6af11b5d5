#pragma once
// Loading of the editor's shader files (GLSL sources under shaders/glsl330 beside the program).

#include <filesystem>

#include "platform/gfx.h"

namespace kv::editor {

// The file extension of the shader sources.
inline constexpr const char* kShaderExtension = ".glsl";

// Reads the whole file and creates the shader from a copy of its bytes; the stage follows the
// file name's prefix (vs_, fs_, cs_). A file that cannot be read logs "shader not found: {}" and
// gives the invalid handle.
gfx::ShaderHandle load_shader(gfx::Renderer& renderer, const std::filesystem::path& path);

// `folder` / (stem + kShaderExtension).
std::filesystem::path shader_path(const std::filesystem::path& folder, const char* stem);

}  // namespace kv::editor
