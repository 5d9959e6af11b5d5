#include "ui/ui_fonts.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "platform/embedded_assets.h"
#include "platform/truetype_text.h"

namespace kv::editor {
namespace {

constexpr float kRegularSize = 15.0f;
constexpr float kIconsMergedSize = 16.0f;
constexpr float kIconsLargeSize = 22.0f;
constexpr float kWeightSize = 14.0f;
constexpr float kMonoSize = 13.0f;

// A font file past this is not one the GUI needs; the cap keeps a stray huge file in the fonts
// folder from being read whole into memory.
constexpr std::uintmax_t kMaxFontFileBytes = 64ull * 1024 * 1024;

// Latin-1, the Greek capital delta, dashes through the minus sign, and the white and black
// circles that the window title's dirty mark and the link diagnostics' status dots use. No
// private-use code point: with no way to exclude glyphs, the first font to claim a code point
// keeps it, so the icons merged next win there.
constexpr ImWchar kBodyRanges[] = {0x0020, 0x00FF, 0x0394, 0x0394, 0x2010, 0x2212,
                                   0x25CB, 0x25CB, 0x25CF, 0x25CF, 0};
constexpr ImWchar kIconRanges[] = {0xE000, 0xF8D3, 0};

UiFonts& stored_fonts() {
  static UiFonts fonts;
  return fonts;
}

// The context whose atlas owns the stored fonts; null when no context is known to own them.
ImGuiContext*& stored_fonts_owner() {
  static ImGuiContext* owner = nullptr;
  return owner;
}

// The fonts die with their context's atlas: forget them then, unless a later load_ui_fonts for
// another context has replaced them, so nothing pushes a font freed with an earlier context.
void forget_fonts_of_closing_context(ImGuiContext* context, ImGuiContextHook* /*hook*/) {
  if (stored_fonts_owner() != context) return;
  stored_fonts() = UiFonts{};
  stored_fonts_owner() = nullptr;
}

// Ties the stored record to the current context when `io` is that context's.
void tie_stored_fonts_to_context(const ImGuiIO& io) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr || &context->IO != &io) {
    stored_fonts_owner() = nullptr;
    return;
  }
  if (stored_fonts_owner() == context) return;  // its hook is already in place
  stored_fonts_owner() = context;
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = forget_fonts_of_closing_context;
  ImGui::AddContextHook(context, &hook);
}

std::uint32_t read_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint16_t read_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
constexpr std::uint32_t tag(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

struct TableSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool present = false;
};

// Checks one font's table directory at `base` and the tables the rasteriser reads.
bool sfnt_is_usable(const std::uint8_t* data, std::size_t size, std::uint64_t base) {
  if (base > size || size - base < 12) return false;
  const std::uint32_t version = read_u32(data + base);
  if (version != 0x00010000u && version != tag("true") && version != tag("OTTO")) return false;
  const std::uint16_t count = read_u16(data + base + 4);
  if (count == 0 || base + 12 + std::uint64_t{count} * 16 > size) return false;

  TableSpan cmap, head, hhea, hmtx, maxp, glyf, loca, cff;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* rec = data + base + 12 + std::size_t{i} * 16;
    const TableSpan span{read_u32(rec + 8), read_u32(rec + 12), true};
    if (span.offset + span.length > size) return false;
    switch (read_u32(rec)) {
      case tag("cmap"):
        cmap = span;
        break;
      case tag("head"):
        head = span;
        break;
      case tag("hhea"):
        hhea = span;
        break;
      case tag("hmtx"):
        hmtx = span;
        break;
      case tag("maxp"):
        maxp = span;
        break;
      case tag("glyf"):
        glyf = span;
        break;
      case tag("loca"):
        loca = span;
        break;
      case tag("CFF "):
        cff = span;
        break;
      default:
        break;
    }
  }
  if (!cmap.present || !hmtx.present || !maxp.present || maxp.length < 6) return false;
  // The rasteriser reads the index format at 50 and the metrics count at 34 unguarded.
  if (!head.present || head.length < 54 || !hhea.present || hhea.length < 36) return false;
  if (glyf.present ? !loca.present : !cff.present) return false;
  // Every encoding record and the subtable it points at must lie inside the cmap table.
  if (cmap.length < 4) return false;
  const std::uint16_t encodings = read_u16(data + cmap.offset + 2);
  if (4 + std::uint64_t{encodings} * 8 > cmap.length) return false;
  for (std::uint16_t i = 0; i < encodings; ++i) {
    const std::uint32_t sub = read_u32(data + cmap.offset + 4 + std::size_t{i} * 8 + 4);
    if (std::uint64_t{sub} + 4 > cmap.length) return false;
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) {
  return kv::core::escape_for_log(path.string());
}

void warn_not_found(const std::filesystem::path& path) {
  kv::core::logger()->warn("font not found: {}", path_text(path));
}

// Hands a buffer allocated with IM_ALLOC to the atlas, which frees it; frees it here when the
// bytes are refused.
ImFont* add_owned_font_bytes(ImGuiIO& io, void* bytes, std::size_t size, float size_px,
                             const ImFontConfig* config, const ImWchar* ranges,
                             const std::string& name) {
  if (!is_usable_font_data(static_cast<const std::uint8_t*>(bytes), size)) {
    IM_FREE(bytes);
    kv::core::logger()->debug("font data refused (not a usable font): {}",
                              kv::core::escape_for_log(name));
    return nullptr;
  }
  ImFontConfig cfg = config ? *config : ImFontConfig();
  cfg.FontDataOwnedByAtlas = true;
  if (cfg.Name[0] == '\0') {
    std::snprintf(cfg.Name, sizeof(cfg.Name), "%s, %.0fpx", name.c_str(), size_px);
  }
  return io.Fonts->AddFontFromMemoryTTF(bytes, static_cast<int>(size), size_px, &cfg, ranges);
}

// The file read whole by us rather than by the atlas, so a file that vanished or is no font
// never reaches it.
ImFont* add_font_from_disk(ImGuiIO& io, const std::filesystem::path& path, float size_px,
                           const ImFontConfig* config, const ImWchar* ranges,
                           const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxFontFileBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  void* bytes = IM_ALLOC(static_cast<std::size_t>(size));
  if (!in.read(static_cast<char*>(bytes), static_cast<std::streamsize>(size))) {
    IM_FREE(bytes);
    return nullptr;
  }
  return add_owned_font_bytes(io, bytes, static_cast<std::size_t>(size), size_px, config, ranges,
                              name);
}

}  // namespace

bool is_usable_font_data(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 12 || size > INT32_MAX) return false;
  std::uint64_t base = 0;
  if (read_u32(data) == tag("ttcf")) {
    // A collection: the atlas loads its first font.
    if (size < 16 || read_u32(data + 8) == 0) return false;
    base = read_u32(data + 12);
  }
  // Last, the rasteriser the atlas uses itself: what it refuses here it would refuse at build.
  return sfnt_is_usable(data, size, base) &&
         truetype_accepts(data, size, static_cast<std::uint32_t>(base));
}

ImFont* load_font_file(ImGuiIO& io, const std::filesystem::path& path, float size_px,
                       const ImFontConfig* config, const ImWchar* glyph_ranges) {
  // The asset name uses the file name alone, whichever separator the path was written with.
  const std::string text = path.string();
  const auto cut = text.find_last_of("/\\");
  const std::string file_name = cut == std::string::npos ? text : text.substr(cut + 1);

  ImFont* font = nullptr;
  if (const auto* asset = find_embedded_asset("fonts/" + file_name);
      asset != nullptr && !asset->empty()) {
    void* copy = IM_ALLOC(asset->size());
    std::memcpy(copy, asset->data(), asset->size());
    font = add_owned_font_bytes(io, copy, asset->size(), size_px, config, glyph_ranges, file_name);
  } else {
    font = add_font_from_disk(io, path, size_px, config, glyph_ranges, file_name);
  }
  if (font == nullptr) warn_not_found(path);
  return font;
}

UiFonts load_ui_fonts(ImGuiIO& io, const std::filesystem::path& fonts_dir) {
  return load_ui_fonts(io, fonts_dir, kSystemMonoFontPath);
}

UiFonts load_ui_fonts(ImGuiIO& io, const std::filesystem::path& fonts_dir,
                      const std::filesystem::path& system_mono_path) {
  UiFonts fonts;

  ImFontConfig body;
  body.OversampleH = 3;
  body.OversampleV = 2;
  body.PixelSnapH = false;
  fonts.regular =
      load_font_file(io, fonts_dir / "Inter-Regular.ttf", kRegularSize, &body, kBodyRanges);
  // The icons below merge into whatever font came last, so the built-in one stands in.
  if (fonts.regular == nullptr) io.Fonts->AddFontDefault();

  const auto icon_path = fonts_dir / "MaterialIcons-Regular.ttf";
  ImFontConfig merged;
  merged.MergeMode = true;
  merged.PixelSnapH = true;
  merged.GlyphOffset = ImVec2(0.0f, 2.0f);
  merged.GlyphMinAdvanceX = kIconsMergedSize;
  fonts.icons_merged =
      load_font_file(io, icon_path, kIconsMergedSize, &merged, kIconRanges) != nullptr;
  if (!fonts.icons_merged) {
    kv::core::logger()->warn(
        "icon font not found: {} \xE2\x80\x94 UI will fall back to text labels",
        path_text(icon_path));
  }

  ImFontConfig large;
  large.PixelSnapH = true;
  large.GlyphOffset = ImVec2(0.0f, 3.0f);
  large.GlyphMinAdvanceX = kIconsLargeSize;
  fonts.icons_large = load_font_file(io, icon_path, kIconsLargeSize, &large, kIconRanges);

  fonts.medium = load_font_file(io, fonts_dir / "Inter-Medium.ttf", kWeightSize);
  fonts.semibold = load_font_file(io, fonts_dir / "Inter-SemiBold.ttf", kWeightSize);

  // A monospaced file of our own first; the system's, silently, when ours is absent or unusable.
  std::error_code ec;
  const auto own_mono = fonts_dir / "Consolas.ttf";
  if (std::filesystem::is_regular_file(own_mono, ec)) {
    fonts.mono = load_font_file(io, own_mono, kMonoSize);
  }
  if (fonts.mono == nullptr) {
    fonts.mono = add_font_from_disk(io, system_mono_path, kMonoSize, nullptr, nullptr,
                                    system_mono_path.filename().string());
  }

  stored_fonts() = fonts;
  tie_stored_fonts_to_context(io);
  if (fonts.regular != nullptr) {
    kv::core::logger()->info("fonts: Inter-Regular @{}px loaded (icons: {})",
                             static_cast<int>(kRegularSize), fonts.icons_merged ? "yes" : "no");
  } else {
    kv::core::logger()->warn("fonts: using ImGui default bitmap font (Inter not found)");
  }
  return fonts;
}

const UiFonts& ui_fonts() { return stored_fonts(); }

}  // namespace kv::editor
