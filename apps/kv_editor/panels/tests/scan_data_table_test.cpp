// The scan data view and the I/O status view on a headless GUI: texts, freezing, selection,
// the scroll to the selected row, and the read-out lines of a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "panels/io_status_view.h"
#include "panels/scan_data_table.h"
#include "panels/tests/panel_gui_driver.h"
#include "panels/tests/scan_views_gui_rig.h"
#include "panels/tests/scan_views_test_data.h"
#include "services/io_state_service.h"
#include "test_support_temp_dir.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using kv::devices::DeviceProfile;
using kv::devices::EchoRecord;
using kv::devices::ScanResult;
using kv::simulation::SnapshotHandle;
using testing::contains;
using testing::profile_at;
using testing::ScanViewsGui;
using testing::snapshot_of;

// Distances run from 1 to count, so no step holds 0, which the views treat as no return. The cast
// to 16 bits keeps that true up to 65535 steps; the largest scan here has 1081.
SnapshotHandle::Latest steps(std::size_t count, std::uint64_t version) {
  ScanResult scan;
  for (std::size_t i = 0; i < count; ++i)
    scan.distances.push_back(static_cast<std::uint16_t>(i + 1));
  return snapshot_of(std::move(scan), version);
}

// The arguments of one table view, kept together so that they persist between frames. The profile
// starts at step 0, has its front at step 540 and turns 0.25 degrees per step, so step 0 lies at
// -135 degrees.
struct Table {
  DeviceProfile profile = profile_at(0, 540, 0.25F);
  SnapshotHandle::Latest newest;
  ScanDataTableState state;
  std::optional<std::uint64_t> selected;
  // The lambda captures this and reads the members at each draw. A test can therefore replace
  // newest or selected between frames and reuse body(), but the Table must outlive the lambda and
  // stay where it is.
  auto body() {
    return [this] { draw_scan_data_table(profile, newest, state, selected); };
  }
};

TEST(ScanDataTable, HeaderAndEmptyTexts) {
  struct Case {
    const char* what;
    bool freeze;
    bool newest_frame;
    bool frozen_frame;
    const char* header;
    const char* hint;
  };
  // The third case holds both frames, bus 7 as the newest and 3 as the frozen one, and must name
  // 3. The fourth has a newest frame but no frozen one, and must show the hint instead of falling
  // back to live data.
  const Case cases[] = {
      {"live, nothing yet", false, false, false, "Live  Waiting for scan",
       "Switch to a source that produces scans or wait for the next frame."},
      {"live", false, true, false, "Live  Bus #7", nullptr},
      {"frozen", true, true, true, "Frozen  Bus #3", nullptr},
      {"frozen, nothing caught", true, true, false, "Frozen  No frame captured",
       "Unfreeze or wait for a fresh scan from the active source."},
  };
  for (const Case& c : cases) {
    ScanViewsGui gui;
    Table t;
    if (c.newest_frame) t.newest = steps(4, 7);
    // Set directly, because a press on Freeze is refused while there is no frame and could not
    // produce every combination of the table.
    t.state.freeze = c.freeze;
    if (c.frozen_frame) t.state.frozen = steps(2, 3);
    const std::string text = gui.frame_text(t.body());
    EXPECT_TRUE(contains(text, c.header)) << c.what << "\n" << text;
    // A null hint marks the cases in which the table itself is drawn, so its column headings are
    // looked for instead.
    if (c.hint != nullptr) {
      EXPECT_TRUE(contains(text, "No scan data yet")) << c.what;
      EXPECT_TRUE(contains(text, c.hint)) << c.what;
    } else {
      EXPECT_TRUE(contains(text, "Idx")) << c.what;
      for (const char* column :
           {"Step", "Echoes", "E1 Dist", "E1 Int", "E2 Dist", "E2 Int", "E3 Dist", "E3 Int"}) {
        EXPECT_TRUE(contains(text, column)) << c.what << " " << column;
      }
    }
  }
}

// Freezing copies the newest frame into state.frozen and unfreezing only clears the flag. The copy
// for bus 10 therefore stays while the view is live on 11, until the next freeze replaces it with
// 12.
TEST(ScanDataTable, FrozenCopySurvivesUnfreezingUntilTheNextFreeze) {
  ScanViewsGui gui;
  Table t;
  t.newest = steps(3, 10);
  gui.frame(t.body());
  ScanViewsGui::press(ScanViewsGui::id("Freeze##scan_data"));
  // An ImGui widget handles input while it is being drawn, so the state is read only after further
  // frames.
  gui.frames(t.body(), 2);
  ASSERT_TRUE(t.state.freeze);
  EXPECT_EQ(t.state.frozen.version, 10U);
  // A newer frame arrives while frozen, and the header must stay at bus 10.
  t.newest = steps(3, 11);
  EXPECT_TRUE(contains(gui.frame_text(t.body()), "Frozen  Bus #10"));

  ScanViewsGui::press(ScanViewsGui::id("Freeze##scan_data"));
  gui.frames(t.body(), 2);
  EXPECT_FALSE(t.state.freeze);
  EXPECT_EQ(t.state.frozen.version, 10U);
  // The kept copy must still lead to its frame data and not just carry a version number, even
  // though newest has been replaced since.
  ASSERT_NE(t.state.frozen.frame, nullptr);
  EXPECT_EQ(t.state.frozen.frame->frame_sequence, 10U);
  EXPECT_TRUE(contains(gui.frame_text(t.body()), "Live  Bus #11"));

  t.newest = steps(3, 12);
  ScanViewsGui::press(ScanViewsGui::id("Freeze##scan_data"));
  gui.frames(t.body(), 2);
  EXPECT_EQ(t.state.frozen.version, 12U);
}

// Without a frame the press must leave the flag off; otherwise the view would freeze on nothing.
TEST(ScanDataTable, FreezeNeedsAFrame) {
  ScanViewsGui gui;
  Table t;
  gui.frame(t.body());
  ScanViewsGui::press(ScanViewsGui::id("Freeze##scan_data"));
  gui.frames(t.body(), 2);
  EXPECT_FALSE(t.state.freeze);
}

TEST(ScanDataTable, SelectedRowIsScrolledToTheMiddleOncePerSelection) {
  ScanViewsGui gui;
  Table t;
  t.newest = steps(1081, 5);
  gui.frame(t.body());
  ImGuiTable* table = ScanViewsGui::table_named("scan_data_table");
  ASSERT_NE(table, nullptr);
  // The rows scroll in the table's inner window, so scroll position and height are read there and
  // not from the panel's window.
  ImGuiWindow* inner = table->InnerWindow;
  EXPECT_EQ(inner->Scroll.y, 0.0F);

  t.selected = 600;
  // ImGui applies a requested scroll at the start of a later frame, so one draw would not be
  // enough to see it.
  gui.frames(t.body(), 3);
  // Repeats the row height the table is expected to use, a text line with spacing plus 4 px. The
  // expected scroll and the click position in the next test both depend on it.
  const float row = ImGui::GetTextLineHeightWithSpacing() + 4.0F;
  // Top of row 600 minus half the visible height. With rows of 21 px and a window of 400 px, for
  // example, that is 12600 - 200 = 12400.
  const float expected = 600.0F * row - inner->Size.y * 0.5F;
  // Near the end of the table the middle cannot be reached, so the expectation is capped at the
  // largest possible scroll. One pixel of tolerance absorbs rounding.
  EXPECT_NEAR(inner->Scroll.y, std::min(expected, inner->ScrollMax.y), 1.0F);
  // The remembered step is what keeps later frames from scrolling again while the selection is
  // unchanged.
  EXPECT_EQ(t.state.last_scrolled_step, std::optional<std::uint64_t>(600));

  // The user scrolls away: the same selection does not pull the table back.
  ImGui::SetScrollY(inner, 0.0F);
  gui.frames(t.body(), 3);
  EXPECT_EQ(inner->Scroll.y, 0.0F);

  // A selection beyond the frame: no scroll, and the next valid one scrolls again.
  t.selected = 5000;
  const std::string text = gui.frame_text(t.body());
  EXPECT_TRUE(contains(text, "Selected step is not present in this frame."));
  // Step 5000 lies beyond the 1081 rows and clears the memory. That is why 600, already scrolled
  // to once, counts as a new selection afterwards.
  EXPECT_FALSE(t.state.last_scrolled_step.has_value());
  t.selected = 600;
  gui.frames(t.body(), 3);
  EXPECT_GT(inner->Scroll.y, 0.0F);
}

TEST(ScanDataTable, ClickingARowSelectsItAndClearDropsIt) {
  ScanViewsGui gui;
  Table t;
  t.newest = steps(50, 5);
  // The click position below uses the heading height measured in an earlier frame, so the table
  // has to be drawn first.
  gui.frames(t.body(), 2);
  ImGuiTable* table = ScanViewsGui::table_named("scan_data_table");
  ASSERT_NE(table, nullptr);
  const float row = ImGui::GetTextLineHeightWithSpacing() + 4.0F;
  // Below the heading row, 3.5 row heights down is the middle of the row with index 3. Its angle
  // is -135 + 3 * 0.25 = -134.25, as the text further down expects.
  const ImVec2 at(table->InnerWindow->Pos.x + 20.0F,
                  table->InnerWindow->Pos.y + table->LastFirstRowHeight + 3.5F * row);
  gui.click(t.body(), at);
  EXPECT_EQ(t.selected, std::optional<std::uint64_t>(3));
  EXPECT_TRUE(contains(gui.frame_text(t.body()), "Step 3  -134.25"));
  ScanViewsGui::press(ScanViewsGui::id("Clear##scan_step_selection"));
  gui.frames(t.body(), 2);
  EXPECT_FALSE(t.selected.has_value());
  EXPECT_TRUE(contains(gui.frame_text(t.body()), "No step selected."));
}

TEST(ScanDataTable, SelectedStepLines) {
  ScanResult multi;
  // These distances and the zero intensities appear in no expected line, which shows that the echo
  // records take precedence over the plain arrays.
  multi.distances = {1, 2};
  multi.intensities = {0, 0};
  EchoRecord second_empty;
  // The count claims two echoes but the second distance is 0, so its line is left out although it
  // has an intensity of 40. The CSV export differs here and writes such an echo.
  second_empty.count = 2;
  second_empty.distance = {1500, 0, 0};
  second_empty.intensity = {30, 40, 0};
  EchoRecord three;
  three.count = 3;
  three.distance = {100, 200, 300};
  three.intensity = {1, 2, 3};
  multi.echoes = {second_empty, three};
  ScanResult single;
  single.distances = {0, 700};
  struct Case {
    const char* what;
    const ScanResult* scan;
    std::uint64_t index;
    std::vector<std::string> lines;
  };
  // The front is step 1, which puts step 0 at -0.25 degrees and step 1 at 0.00.
  const DeviceProfile profile = profile_at(0, 1, 0.25F);
  const Case cases[] = {
      {"a second echo of 0 mm has no line",
       &multi,
       0,
       {"Step 0  -0.25\xC2\xB0", "E1  1500 mm  I 30"}},
      {"three echoes",
       &multi,
       1,
       {"Step 1  0.00\xC2\xB0", "E1  100 mm  I 1", "E2  200 mm  I 2", "E3  300 mm  I 3"}},
      {"single echo without a return", &single, 0, {"Step 0  -0.25\xC2\xB0", "E1  --"}},
      {"single echo without intensity", &single, 1, {"Step 1  0.00\xC2\xB0", "E1  700 mm"}},
      {"beyond the frame", &single, 2, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_step_lines(profile, *c.scan, c.index), c.lines) << c.what;
  }
}

TEST(IoStatus, GridsShowActiveChannelsAndTheSourceLine) {
  struct Case {
    IoSource source;
    kv::runtime::ModeId mode;
    const char* line;
  };
  using kv::runtime::ModeId;
  // For the live source the mode decides the wording. The console case is paired with Replay to
  // show that its line names the simulation even in that mode.
  const Case cases[] = {
      {IoSource::console, ModeId::Replay, "Source: simulation manual + auto"},
      {IoSource::live, ModeId::Simulation, "Source: simulation (received override)"},
      {IoSource::live, ModeId::Replay, "Source: recording"},
      {IoSource::live, ModeId::Gateway, "Source: upstream sensor"},
      {IoSource::live, ModeId::Proxy, "Source: proxied frame"},
      {IoSource::none, ModeId::Simulation,
       "Source: none \xE2\x80\x94 switch to I/O acquisition mode"},
  };
  for (const Case& c : cases) {
    ScanViewsGui gui;
    IoStateServiceImpl io;
    io.set_source(c.source);
    const std::string text = gui.frame_text([&] { draw_io_status(io, c.mode); });
    EXPECT_TRUE(contains(text, c.line)) << text;
    EXPECT_TRUE(contains(text, "Inputs"));
    EXPECT_TRUE(contains(text, "Outputs"));
  }
}

// The stored words are active-low: a lit cell is a 0 bit.
TEST(IoStatus, LitCellsAreTheClearedBits) {
  // Draws one frame in a fresh GUI and returns how many vertices have the lit colour. A set bit in
  // either argument means an active channel.
  const auto lit_vertices = [](std::uint32_t inputs, std::uint32_t outputs, IoSource source) {
    ScanViewsGui gui;
    IoStateServiceImpl io;
    io.set_source(source);
    io.set_console_inputs(inputs);
    io.set_manual_outputs(outputs);
    gui.frame([&] { draw_io_status(io, kv::runtime::ModeId::Simulation); });
    // Read-only cells are filled in the text colour: the accent marks cells that can be edited.
    const ImU32 lit =
        ImGui::ColorConvertFloat4ToU32(ui::color_from_rgb(ui::active_palette->text, 1.0F));
    int count = 0;
    for (const ImDrawVert& v :
         ImGui::FindWindowByName(ScanViewsGui::kWindow)->DrawList->VtxBuffer) {
      if (v.col == lit) ++count;
    }
    return count;
  };
  // Zero also shows that nothing else in the window uses exactly this colour; otherwise the
  // multiples below would not hold.
  EXPECT_EQ(lit_vertices(0, 0, IoSource::none), 0);
  const int one = lit_vertices(0b1, 0, IoSource::console);
  EXPECT_GT(one, 0);
  // Bits 0 and 2 of the inputs and bit 3 of the outputs make three lit cells, each with as many
  // vertices as the single one.
  EXPECT_EQ(lit_vertices(0b101, 0b1000, IoSource::console), 3 * one);
}

// A pane far narrower than one row of 18 cells: each grid wraps to rows inside it, and every
// cell, found under the pointer, shows its bit's tooltip.
TEST(IoStatus, GridsWrapInsideANarrowPaneWithATooltipPerBit) {
  kv::test::TempDir dir;
  const std::string log_path = (dir.path() / "frame.log").string();
  testing::PanelGuiDriver gui;
  gui.window_size = ImVec2(150.0F, 760.0F);
  IoStateServiceImpl io;
  io.set_source(IoSource::console);
  // What the frame wrote. A tooltip window's end stops the GUI's logging and empties its
  // buffer; a log file keeps what was written up to there.
  const auto body = [&] {
    // LogToFile appends to an existing file, so the old one is removed to leave the text of a
    // single frame.
    std::filesystem::remove(log_path);
    ImGui::LogToFile(-1, log_path.c_str());
    draw_io_status(io, kv::runtime::ModeId::Simulation);
    // Closes the log file if it is still open, so that written() reads complete contents.
    ImGui::LogFinish();
  };
  const auto written = [&] {
    std::ifstream in(log_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // With the pointer outside the window no cell is hovered, so the geometry is measured without a
  // tooltip or hover effect.
  gui.move_mouse(ImVec2(-100.0F, -100.0F));
  gui.frame(body);
  const ImGuiWindow* pane = testing::PanelGuiDriver::panel();
  const float right = pane->WorkRect.Max.x;

  // Every cell's background lies inside the pane's content region.
  const ImU32 cell =
      ImGui::ColorConvertFloat4ToU32(ui::color_from_rgb(ui::active_palette->surface_raised, 1.0F));
  // Starts at the largest float so that the minimum works. If no vertex had the cell colour it
  // would stay there and fail the assertion on first.x, where the check on widest alone would pass
  // at 0.
  ImVec2 first(std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
  float widest = 0.0F;
  for (const ImDrawVert& v : pane->DrawList->VtxBuffer) {
    if (v.col != cell) continue;
    first = ImVec2(std::min(first.x, v.pos.x), std::min(first.y, v.pos.y));
    widest = std::max(widest, v.pos.x);
  }
  ASSERT_LT(first.x, right);
  EXPECT_LE(widest, right);

  // Probing the inputs grid at the cell pitch from its top left cell finds all 18 bits, each
  // once, bit 0 first.
  const float pitch = 24.0F;
  // Eleven pixels in from the corner is just under half of the 24 px pitch, so each probe lands
  // inside a cell and not on its border.
  const ImVec2 centre(std::floor(first.x) + 11.0F, std::floor(first.y) + 11.0F);
  // Ordered by bit number, so the first and last entries are the lowest and highest bits found.
  std::map<int, ImVec2> found;
  // Eighteen rows are enough even with one cell to a row, and the search ends with the row that
  // completes the set.
  for (int row = 0; row < 18 && found.size() < 18; ++row) {
    for (float x = centre.x; x < right; x += pitch) {
      const ImVec2 at(x, centre.y + static_cast<float>(row) * pitch);
      // The twelve frames that follow make 0.2 s, longer than ImGui's default short hover delay of
      // 0.15 s.
      gui.move_mouse(at);
      // A tooltip shows once the cell has been hovered for the short delay (frames of 1/60 s).
      for (int frame = 0; frame < 12; ++frame) gui.frame(body);
      const std::string text = written();
      const auto tip = text.find("Bit ");
      // A probe past the last cell of a row finds no tooltip and is skipped, not counted as an
      // error.
      if (tip == std::string::npos) continue;
      // The number starts four characters after the match, and stoi stops at the first character
      // that is not a digit. emplace reports false when a bit turns up at a second position.
      EXPECT_TRUE(found.emplace(std::stoi(text.substr(tip + 4)), at).second) << text;
    }
  }
  ASSERT_EQ(found.size(), 18U);
  std::set<float> rows;
  // The height of a probe depends only on its row, so equal rows give identical floats and the set
  // counts rows exactly.
  for (const auto& [bit, at] : found) rows.insert(at.y);
  EXPECT_GT(rows.size(), 1U);
  EXPECT_EQ(found.begin()->first, 0);
  EXPECT_EQ(found.begin()->second.x, centre.x);
  EXPECT_EQ(found.begin()->second.y, centre.y);
  EXPECT_EQ(found.rbegin()->first, 17);
}

TEST(IoStatus, SourceTextsOutsideTheKnownValues) {
  // A source number outside the enum reads as unknown, whereas a known source with a mode outside
  // the enum falls back to the plain wording for received data.
  EXPECT_STREQ(io_status_source_text(7, kv::runtime::ModeId::Gateway), "Source: unknown");
  EXPECT_STREQ(io_status_source_text(1, static_cast<kv::runtime::ModeId>(9)), "Source: received");
}

}  // namespace
}  // namespace kv::editor
