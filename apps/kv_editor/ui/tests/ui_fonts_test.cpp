/*
 * Checks font loading against real and damaged files: which faces load, what is logged and in what
 * order, and how long the stored font record lasts. A loading test fills a folder, creates a GUI
 * context, marks the log, loads, compares faces and exact log lines, and builds the atlas before
 * it looks at glyphs. The mark must come before the load, because earlier lines are left out. The
 * current ImGui context, the log buffer, the record behind ui_fonts() and the embedded assets are
 * shared by the whole program, so a test has to undo what it adds to them.
 */
#include "ui/ui_fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/core/logging.h"
#include "platform/embedded_assets.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

// The fonts folder the build put beside the program, from Debian's font packages.
fs::path built_fonts_dir() { return fs::path(KV_EDITOR_PATH).parent_path() / "fonts"; }

// A file that cannot be opened gives an empty vector, not an error, so check the size before
// slicing the result.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the file is complete before a loader
// opens it. Empty input still creates a file of zero bytes.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Owns one ImGui context and destroys it with its atlas at the end of the scope. Copying is
// deleted because two owners would destroy the same context twice.
class FontsGuiContext {
 public:
  FontsGuiContext() : context_(ImGui::CreateContext()) {}
  ~FontsGuiContext() { ImGui::DestroyContext(context_); }
  FontsGuiContext(const FontsGuiContext&) = delete;
  FontsGuiContext& operator=(const FontsGuiContext&) = delete;
  // Its own, current or not: a second context is not made current on creation.
  ImGuiIO& io() { return context_->IO; }
  // ImGui's frame and font-stack calls work on the current context, so this must run before them
  // when another context was created first.
  void make_current() { ImGui::SetCurrentContext(context_); }

 private:
  ImGuiContext* context_;
};

// The lines logged since construction as "level: message".
class LogLines {
 public:
  // The logger is fetched before the count is read, so whatever it pushes while being set up falls
  // before the mark.
  LogLines() {
    kv::core::logger();
    mark_ = kv::core::LogBuffer::instance()->snapshot().total_pushed;
  }
  // Returns the lines pushed since the mark whose level is at least the given one, oldest first.
  // The list is compared whole, so an extra, missing or reordered line fails a test.
  std::vector<std::string> at_or_above(spdlog::level::level_enum level) const {
    const auto snap = kv::core::LogBuffer::instance()->snapshot();
    const auto fresh = static_cast<std::size_t>(snap.total_pushed - mark_);
    // The new lines are the tail of the buffer. With a mark of 10, a total of 13 and 8 lines held,
    // 3 are fresh and reading starts at index 5. If more were pushed than the buffer still holds,
    // reading starts at 0.
    const std::size_t first = fresh >= snap.lines.size() ? 0 : snap.lines.size() - fresh;
    std::vector<std::string> out;
    for (std::size_t i = first; i < snap.lines.size(); ++i) {
      const auto& line = snap.lines[i];
      if (line.level < static_cast<std::int32_t>(level)) continue;
      // Text up to and including the "[kv] " tag, 5 characters long, is cut so that expectations
      // need no prefix. A line without the tag is kept whole.
      const auto at = line.text.find("[kv] ");
      const std::string text = at == std::string::npos ? line.text : line.text.substr(at + 5);
      // spdlog's name for level warn is "warning", which is why the expected lines start with
      // "warning: ".
      out.push_back(std::string(spdlog::level::to_string_view(
                                    static_cast<spdlog::level::level_enum>(line.level))
                                    .data()) +
                    ": " + text);
    }
    return out;
  }

 private:
  std::uint64_t mark_ = 0;
};

// The warnings a folder without the icon font and the two weights gives, in order.
std::vector<std::string> missing_font_warnings(const fs::path& dir, bool regular_missing) {
  const std::string icons = (dir / "MaterialIcons-Regular.ttf").string();
  std::vector<std::string> lines;
  if (regular_missing)
    lines.push_back("warning: font not found: " + (dir / "Inter-Regular.ttf").string());
  // The icon path is expected twice, with the fallback line between, as two results need that
  // font: icons_merged and icons_large.
  lines.push_back("warning: font not found: " + icons);
  lines.push_back("warning: icon font not found: " + icons +
                  " \xE2\x80\x94 UI will fall back to text labels");
  lines.push_back("warning: font not found: " + icons);
  lines.push_back("warning: font not found: " + (dir / "Inter-Medium.ttf").string());
  lines.push_back("warning: font not found: " + (dir / "Inter-SemiBold.ttf").string());
  // This line stays last: the damaged-files test inserts its extra warning just before the end of
  // the list.
  if (regular_missing) {
    lines.push_back("warning: fonts: using ImGui default bitmap font (Inter not found)");
  }
  return lines;
}

TEST(UiFonts, DebianFontsGiveEveryFaceWithIconsInTheBodyFont) {
  FontsGuiContext gui;
  LogLines log;
  const UiFonts fonts = load_ui_fonts(gui.io(), built_fonts_dir());

  EXPECT_NE(fonts.regular, nullptr);
  EXPECT_TRUE(fonts.icons_merged);
  EXPECT_NE(fonts.icons_large, nullptr);
  EXPECT_NE(fonts.medium, nullptr);
  EXPECT_NE(fonts.semibold, nullptr);
  EXPECT_NE(fonts.mono, nullptr);  // the system's monospaced font: no Consolas.ttf here
  // The exact list also proves that taking the monospaced font from the system logs nothing at
  // info level or above.
  EXPECT_EQ(log.at_or_above(spdlog::level::info),
            (std::vector<std::string>{"info: fonts: Inter-Regular @15px loaded (icons: yes)"}));
  // The load also stores its result, and ui_fonts() gives the same pointers to code that never saw
  // the return value.
  EXPECT_EQ(ui_fonts().regular, fonts.regular);
  EXPECT_EQ(ui_fonts().mono, fonts.mono);

  // Font sizes and glyphs are filled in by Build(), so the checks on them must follow it.
  ASSERT_TRUE(gui.io().Fonts->Build());
  // The first font added is the GUI's default.
  EXPECT_EQ(gui.io().Fonts->Fonts[0], fonts.regular);
  // Merged icons do not change the size of the font they join: it stays 15 although the icons are
  // rasterised at 16.
  EXPECT_FLOAT_EQ(fonts.regular->FontSize, 15.0f);
  EXPECT_FLOAT_EQ(fonts.medium->FontSize, 14.0f);
  EXPECT_FLOAT_EQ(fonts.semibold->FontSize, 14.0f);
  EXPECT_FLOAT_EQ(fonts.mono->FontSize, 13.0f);
  EXPECT_FLOAT_EQ(fonts.icons_large->FontSize, 22.0f);
  for (ImWchar c :
       {ImWchar{'A'}, ImWchar{0x00E9}, ImWchar{0x0394}, ImWchar{0x2026}, ImWchar{0x2212},
        ImWchar{0x25CB}, ImWchar{0x25CF}, ImWchar{0xE000}, ImWchar{0xE88A}}) {
    // FindGlyph would return the fallback glyph for a missing character and hide the gap; this
    // variant returns null. The last two code points lie in the icon range, the others are text
    // and symbols.
    EXPECT_NE(fonts.regular->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c;
  }
  EXPECT_NE(fonts.icons_large->FindGlyphNoFallback(0xE000), nullptr);
  // The large icon font holds no letters, so text must not be drawn with it.
  EXPECT_EQ(fonts.icons_large->FindGlyphNoFallback('A'), nullptr);

  // U+E000 in the body font is the icon, not anything of Inter's: it matches the icon font
  // rasterised alone with the merged configuration.
  FontsGuiContext icons_only;
  ImFontConfig cfg;
  cfg.PixelSnapH = true;
  cfg.GlyphOffset = ImVec2(0.0f, 2.0f);
  cfg.GlyphMinAdvanceX = 16.0f;
  // Pairs of inclusive bounds ended by 0. ImGui keeps the pointer instead of copying the ranges,
  // so the array has to outlive the build; hence static.
  static const ImWchar ranges[] = {0xE000, 0xF8D3, 0};
  ImFont* icon = load_font_file(icons_only.io(), built_fonts_dir() / "MaterialIcons-Regular.ttf",
                                16.0f, &cfg, ranges);
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(icons_only.io().Fonts->Build());
  const ImFontGlyph* merged = fonts.regular->FindGlyphNoFallback(0xE000);
  const ImFontGlyph* alone = icon->FindGlyphNoFallback(0xE000);
  ASSERT_NE(merged, nullptr);
  ASSERT_NE(alone, nullptr);
  EXPECT_FLOAT_EQ(merged->AdvanceX, alone->AdvanceX);
  // Width and height are compared, not positions: a merged glyph is placed by the ascent of the
  // font it joins, so its Y0 may differ from that of the icon font alone.
  EXPECT_FLOAT_EQ(merged->X1 - merged->X0, alone->X1 - alone->X0);
  EXPECT_FLOAT_EQ(merged->Y1 - merged->Y0, alone->Y1 - alone->Y0);
}

TEST(UiFonts, OnlyInterRegularLoadsTheBodyFontAndWarnsForTheRest) {
  kv::test::TempDir dir;
  fs::copy_file(built_fonts_dir() / "Inter-Regular.ttf", dir.path() / "Inter-Regular.ttf");
  // Naming a file that does not exist takes the system's monospaced font out of play, so mono can
  // be null on a machine that has one.
  const fs::path no_system_mono = dir.path() / "no-such-mono.ttf";
  FontsGuiContext gui;
  LogLines log;
  const UiFonts fonts = load_ui_fonts(gui.io(), dir.path(), no_system_mono);

  EXPECT_NE(fonts.regular, nullptr);
  EXPECT_FALSE(fonts.icons_merged);
  EXPECT_EQ(fonts.icons_large, nullptr);
  EXPECT_EQ(fonts.medium, nullptr);
  EXPECT_EQ(fonts.semibold, nullptr);
  EXPECT_EQ(fonts.mono, nullptr);
  // No line is expected for the monospaced font, although it is missing as well.
  auto expected = missing_font_warnings(dir.path(), false);
  expected.push_back("info: fonts: Inter-Regular @15px loaded (icons: no)");
  EXPECT_EQ(log.at_or_above(spdlog::level::info), expected);
  EXPECT_TRUE(gui.io().Fonts->Build());
  EXPECT_EQ(fonts.regular->FindGlyphNoFallback(0xE000), nullptr);
}

TEST(UiFonts, EmptyFolderFallsBackToTheBuiltInFontAndTheSystemMono) {
  kv::test::TempDir dir;
  FontsGuiContext gui;
  LogLines log;
  const UiFonts fonts = load_ui_fonts(gui.io(), dir.path());

  // regular stays null when the built-in font stands in, so null here means that Inter is missing,
  // not that there is no font to draw with.
  EXPECT_EQ(fonts.regular, nullptr);
  EXPECT_FALSE(fonts.icons_merged);
  ASSERT_NE(fonts.mono, nullptr);
  EXPECT_EQ(log.at_or_above(spdlog::level::info), missing_font_warnings(dir.path(), true));
  ASSERT_TRUE(gui.io().Fonts->Build());
  // The built-in font is the default; the mono font came straight from the system folder.
  EXPECT_EQ(gui.io().Fonts->Fonts.Size, 2);
  // The built-in font has to be added before the monospaced one, because ImGui takes the first
  // font in the atlas as its default.
  EXPECT_EQ(gui.io().Fonts->Fonts[1], fonts.mono);
  EXPECT_NE(fonts.mono->FindGlyphNoFallback('0'), nullptr);
}

TEST(UiFonts, IconsMergeIntoTheBuiltInFontAndAnOwnMonoFontWinsOverTheSystems) {
  kv::test::TempDir dir;
  fs::copy_file(built_fonts_dir() / "MaterialIcons-Regular.ttf",
                dir.path() / "MaterialIcons-Regular.ttf");
  // The file name decides, not the typeface, so a copy of the system's font can play Consolas.
  // With the system path pointing nowhere below, a non-null mono must come from this folder.
  fs::copy_file(kSystemMonoFontPath, dir.path() / "Consolas.ttf");
  FontsGuiContext gui;
  LogLines log;
  const UiFonts fonts = load_ui_fonts(gui.io(), dir.path(), dir.path() / "no-such-mono.ttf");

  EXPECT_EQ(fonts.regular, nullptr);
  EXPECT_TRUE(fonts.icons_merged);
  EXPECT_NE(fonts.icons_large, nullptr);
  EXPECT_NE(fonts.mono, nullptr);
  EXPECT_EQ(log.at_or_above(spdlog::level::info),
            (std::vector<std::string>{
                "warning: font not found: " + (dir.path() / "Inter-Regular.ttf").string(),
                "warning: font not found: " + (dir.path() / "Inter-Medium.ttf").string(),
                "warning: font not found: " + (dir.path() / "Inter-SemiBold.ttf").string(),
                "warning: fonts: using ImGui default bitmap font (Inter not found)",
            }));
  ASSERT_TRUE(gui.io().Fonts->Build());
  // The built-in font is the default and carries the icons.
  ImFont* body = gui.io().Fonts->Fonts[0];
  EXPECT_NE(body->FindGlyphNoFallback('A'), nullptr);
  EXPECT_NE(body->FindGlyphNoFallback(0xE000), nullptr);
}

TEST(UiFonts, FilesThatAreNoFontCountAsMissingAndTheAtlasStillBuilds) {
  kv::test::TempDir dir;
  const auto inter = read_bytes(built_fonts_dir() / "Inter-Regular.ttf");
  // Guards the slice below, since an unread file would give an empty vector.
  ASSERT_GT(inter.size(), 1000u);
  // A text file, an empty file and a font cut in half, under the names the editor looks for.
  write_bytes(dir.path() / "Inter-Regular.ttf",
              std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
  write_bytes(dir.path() / "MaterialIcons-Regular.ttf", {});
  write_bytes(dir.path() / "Inter-Medium.ttf",
              std::vector<std::uint8_t>(inter.begin(), inter.begin() + inter.size() / 2));
  fs::create_directory(dir.path() / "Inter-SemiBold.ttf");  // not a regular file
  // Long enough to hold a font header, so the content and not a short length has to rule it out.
  write_bytes(dir.path() / "Consolas.ttf", std::vector<std::uint8_t>(4096, 0xAB));

  FontsGuiContext gui;
  LogLines log;
  const UiFonts fonts = load_ui_fonts(gui.io(), dir.path());
  EXPECT_EQ(fonts.regular, nullptr);
  EXPECT_FALSE(fonts.icons_merged);
  EXPECT_EQ(fonts.icons_large, nullptr);
  EXPECT_EQ(fonts.medium, nullptr);
  EXPECT_EQ(fonts.semibold, nullptr);
  // An unusable Consolas.ttf gives way to the system's monospaced font.
  EXPECT_NE(fonts.mono, nullptr);
  // Each counts as missing; the unusable Consolas.ttf is reported too, as it was there.
  auto expected = missing_font_warnings(dir.path(), true);
  // The base list has 7 lines with the built-in font notice at index 6. Inserting before the end
  // puts the Consolas line at index 6 and moves the notice to 7.
  expected.insert(expected.end() - 1,
                  "warning: font not found: " + (dir.path() / "Consolas.ttf").string());
  EXPECT_EQ(log.at_or_above(spdlog::level::info), expected);
  EXPECT_TRUE(gui.io().Fonts->Build());
}

// Drawing code pushes the stored fonts long after loading; once their context (and its atlas)
// is gone they must no longer be handed out, or the next context pushes freed fonts.
TEST(UiFonts, TheStoredRecordEndsWithTheContextWhoseAtlasHoldsItsFonts) {
  kv::test::TempDir dir;  // empty: the built-in body font and the system's monospaced one
  {
    FontsGuiContext gui;
    const UiFonts fonts = load_ui_fonts(gui.io(), dir.path());
    ASSERT_NE(fonts.mono, nullptr);
    EXPECT_EQ(ui_fonts().mono, fonts.mono);
  }
  EXPECT_EQ(ui_fonts().mono, nullptr);
  EXPECT_EQ(ui_fonts().regular, nullptr);

  // An earlier context ending leaves the record a later context loaded alone.
  {
    // Held by pointer so that it can end before the later context, which plain scope order would
    // not allow.
    auto earlier = std::make_unique<FontsGuiContext>();
    (void)load_ui_fonts(earlier->io(), dir.path());
    FontsGuiContext later;
    // The earlier context is still current at this point, and the frame calls below must act on
    // the later one.
    later.make_current();
    const UiFonts fonts = load_ui_fonts(later.io(), dir.path());
    ASSERT_NE(fonts.mono, nullptr);
    earlier.reset();
    EXPECT_EQ(ui_fonts().mono, fonts.mono);
    ASSERT_TRUE(later.io().Fonts->Build());
    // NewFrame checks for a display size and a built atlas. The null ini name keeps ImGui from
    // reading or writing a settings file.
    later.io().DisplaySize = ImVec2(200.0f, 100.0f);
    later.io().IniFilename = nullptr;
    ImGui::NewFrame();
    ImGui::PushFont(ui_fonts().mono);
    EXPECT_EQ(ImGui::GetFont(), fonts.mono);
    ImGui::PopFont();
    ImGui::EndFrame();
  }
  EXPECT_EQ(ui_fonts().mono, nullptr);
}

TEST(UiFonts, EmbeddedAssetIsFoundByFileNameWhateverTheSeparator) {
  const auto inter = read_bytes(built_fonts_dir() / "Inter-Medium.ttf");
  register_embedded_asset("fonts/Inter-Medium.ttf", inter);
  // Three bytes that are no font: the name is found, but the data must be refused and reported as
  // missing.
  register_embedded_asset("fonts/Broken.ttf", {'x', 'y', 'z'});
  FontsGuiContext gui;
  LogLines log;
  // On Linux std::filesystem does not treat a backslash as a separator, so the first path finds
  // the asset only if the loader splits on both kinds.
  const char* paths[] = {"C:\\nowhere\\fonts\\Inter-Medium.ttf", "/nowhere/fonts/Inter-Medium.ttf",
                         "Inter-Medium.ttf"};
  for (const char* path : paths) {
    EXPECT_NE(load_font_file(gui.io(), path, 14.0f), nullptr) << path;
  }
  EXPECT_EQ(load_font_file(gui.io(), "C:\\nowhere\\Broken.ttf", 14.0f), nullptr);
  // Each backslash of the path appears doubled in the logged text, and the literal doubles it once
  // more.
  EXPECT_EQ(log.at_or_above(spdlog::level::warn),
            (std::vector<std::string>{"warning: font not found: C:\\\\nowhere\\\\Broken.ttf"}));
  EXPECT_TRUE(gui.io().Fonts->Build());
  // A registered asset would otherwise still be there for other tests in this program, and a face
  // they expect to be missing would load.
  unregister_embedded_asset("fonts/Inter-Medium.ttf");
  unregister_embedded_asset("fonts/Broken.ttf");
  EXPECT_EQ(find_embedded_asset("fonts/Inter-Medium.ttf"), nullptr);
}

TEST(UiFonts, FontDataCheckAcceptsRealFontsAndRefusesDamagedOnes) {
  const auto otf = read_bytes(built_fonts_dir() / "Inter-Regular.ttf");  // OpenType outlines
  const auto ttf = read_bytes(kSystemMonoFontPath);                      // TrueType outlines
  ASSERT_FALSE(otf.empty());
  ASSERT_FALSE(ttf.empty());
  EXPECT_TRUE(is_usable_font_data(otf.data(), otf.size()));
  EXPECT_TRUE(is_usable_font_data(ttf.data(), ttf.size()));

  // Takes the bytes by value, so each case damages its own copy and ttf stays intact for the next.
  auto with = [](std::vector<std::uint8_t> bytes, auto change) {
    change(bytes);
    return bytes;
  };
  // Offsets follow the sfnt layout: a 12-byte header with the table count in bytes 4 and 5, then
  // 16-byte table records whose offset field starts at byte 8, so the first table's offset is
  // bytes 20 to 23. A count of 0xFFFF would need 65535 * 16 = 1048560 bytes of records. The
  // collection's single font offset is 0x7F000000 in 16 bytes of data.
  const std::pair<const char*, std::vector<std::uint8_t>> bad[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
      {"header only", std::vector<std::uint8_t>(ttf.begin(), ttf.begin() + 12)},
      {"cut in half", std::vector<std::uint8_t>(ttf.begin(), ttf.begin() + ttf.size() / 2)},
      {"no tables", with(ttf, [](auto& b) { b[4] = b[5] = 0; })},
      {"table count past the end", with(ttf, [](auto& b) { b[4] = b[5] = 0xFF; })},
      {"first table's offset past the end",
       with(ttf, [](auto& b) { b[12 + 8] = b[12 + 9] = b[12 + 10] = b[12 + 11] = 0xFF; })},
      {"collection pointing past the end",
       std::vector<std::uint8_t>{'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0x7F, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : bad) {
    // For the empty case data() may be null with size 0, so the check must look at the size before
    // it reads.
    EXPECT_FALSE(is_usable_font_data(bytes.data(), bytes.size())) << name;
  }
}

}  // namespace
}  // namespace kv::editor
