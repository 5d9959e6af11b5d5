/*
 * Turns a shader path into a renderer shader, preferring the copy embedded in the program to the
 * file on disk. load_shader reads the text with read_whole, lets expand_includes splice in shared
 * files through the same lookup, and passes the bytes on. If either step fails, the renderer is
 * not called.
 */
#include "platform/shader_loader.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <utility>
#include <iterator>
#include <string>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "platform/embedded_assets.h"

namespace kv::editor {

namespace {

// The name a shader file has among the embedded assets: "shaders/<folder>/<file>" inside a
// subfolder of a "shaders" folder, "shaders/<file>" directly in one, else the file name.
std::string embedded_name(const std::filesystem::path& path) {
  const auto file = path.filename().string();
  const auto parent = path.parent_path();
  if (parent.filename() == "shaders") return "shaders/" + file;
  if (parent.parent_path().filename() == "shaders") {
    return "shaders/" + parent.filename().string() + "/" + file;
  }
  return file;
}

bool read_whole(const std::filesystem::path& path, std::string* out) {
  if (const auto* asset = find_embedded_asset(embedded_name(path))) {
    out->assign(asset->begin(), asset->end());
    // An empty asset does not count as found; the disk is tried next.
    if (!out->empty()) return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (in) out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty file is treated like a missing one and logs the same warning.
  if (!in.is_open() || in.bad() || out->empty()) {
    kv::core::logger()->warn("shader not found: {}", kv::core::escape_for_log(path.string()));
    return false;
  }
  return true;
}

// Replaces each line `#include "name"` with the file of that name beside the shader, so that
// passes share one copy of their common functions. One level deep.
bool expand_includes(const std::filesystem::path& folder, std::string* source) {
  std::string out;
  std::size_t pos = 0;
  while (pos < source->size()) {
    // find gives npos on a last line without a newline; min turns that into the end of the text,
    // and pos = end + 1 then ends the loop.
    const std::size_t end = std::min(source->find('\n', pos), source->size());
    const std::string_view line(source->data() + pos, end - pos);
    constexpr std::string_view kDirective = "#include \"";
    // The size test demands a name of at least one character: the directive has 10, so `#include
    // ""` with 11 is copied as plain text. So is a line with leading spaces or a trailing carriage
    // return.
    if (line.starts_with(kDirective) && line.size() > kDirective.size() + 1 && line.back() == '"') {
      const std::string name(line.substr(kDirective.size(), line.size() - kDirective.size() - 1));
      std::string included;
      // Included names must lie directly in the shader's folder. One failed include fails the
      // whole shader, and *source stays unchanged.
      if (name.find('/') != std::string::npos || !read_whole(folder / name, &included)) {
        return false;
      }
      out += included;
      // Keeps the line after the include from joining the included file's last line.
      if (!included.empty() && included.back() != '\n') out += '\n';
    } else {
      out.append(line);
      out += '\n';
    }
    pos = end + 1;
  }
  *source = std::move(out);
  return true;
}

}  // namespace

gfx::ShaderHandle load_shader(gfx::Renderer& renderer, const std::filesystem::path& path) {
  std::string source;
  if (!read_whole(path, &source) || !expand_includes(path.parent_path(), &source)) return {};
  const std::vector<std::uint8_t> bytes(source.begin(), source.end());
  const std::string name = path.filename().string();
  // Vertex is also the answer for a name with none of the known prefixes.
  gfx::ShaderStage stage = gfx::ShaderStage::vertex;
  if (name.starts_with("fs_")) stage = gfx::ShaderStage::fragment;
  if (name.starts_with("cs_")) stage = gfx::ShaderStage::compute;
  return renderer.create_shader(stage, bytes, name);
}

std::filesystem::path shader_path(const std::filesystem::path& folder, const char* stem) {
  return folder / (std::string(stem) + kShaderExtension);
}

}  // namespace kv::editor
