#pragma once
// The GUI's fonts: Inter in three weights, the icon glyphs merged into the body font, a large
// icon font and a monospaced font, added to the GUI's font atlas once before the first frame.
// A missing or unreadable file is tolerated: the field stays null (the body font falls back to
// the library's built-in one) and the editor still starts.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <imgui.h>

namespace kv::editor {

// Fonts that drawing code pushes explicitly. Each pointer is owned by the GUI's font atlas, null
// when that font could not be loaded.
struct UiFonts {
  ImFont* regular = nullptr;      // Inter Regular 15 px with the icons merged; the default font
  ImFont* semibold = nullptr;     // Inter SemiBold 14 px
  ImFont* medium = nullptr;       // Inter Medium 14 px
  ImFont* mono = nullptr;         // monospaced 13 px
  ImFont* icons_large = nullptr;  // icons alone at 22 px
  bool icons_merged = false;      // the icon glyphs made it into regular
};

// The system's monospaced font, used when the fonts folder holds no "Consolas.ttf".
inline constexpr const char* kSystemMonoFontPath =
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Adds every font to io.Fonts in a fixed order, stores the record process-wide and returns it.
// Once, on the UI thread, before the atlas is built.
UiFonts load_ui_fonts(ImGuiIO& io, const std::filesystem::path& fonts_dir);
// The same with another system monospaced font file (tests point it at a missing file).
UiFonts load_ui_fonts(ImGuiIO& io, const std::filesystem::path& fonts_dir,
                      const std::filesystem::path& system_mono_path);

// The record the last load_ui_fonts stored; all null before, and again once the GUI context
// whose atlas holds those fonts is destroyed.
const UiFonts& ui_fonts();

// One font: the embedded asset "fonts/<file name>" first, else the file on disk. Null, with the
// warning "font not found: {}", when neither exists or the bytes are no usable font, so the
// atlas never sees data it would refuse at build time.
ImFont* load_font_file(ImGuiIO& io, const std::filesystem::path& path, float size_px,
                       const ImFontConfig* config = nullptr, const ImWchar* glyph_ranges = nullptr);

// True when the bytes hold a TrueType or OpenType font (or a collection whose first font is one)
// whose table directory lies inside the data and that carries the tables glyph rasterising needs.
bool is_usable_font_data(const std::uint8_t* data, std::size_t size);

}  // namespace kv::editor
