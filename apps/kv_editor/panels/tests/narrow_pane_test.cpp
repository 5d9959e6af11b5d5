// What the panes show at the widths the default layout gives them (a 1280x720 and a 1600x900
// window) and at every density: each control lies whole inside its pane, wrapped to another
// line where a row does not fit, never clipped out of reach.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/simulation/motor_model.h"
#include "kv/transformers/transformer_registry.h"
#include "panels/connection_workspace.h"
#include "panels/live_sensor_summary.h"
#include "panels/motor_pid_panel.h"
#include "panels/tests/connection_panel_doubles.h"
#include "panels/tests/narrow_pane_rig.h"
#include "panels/tests/transformer_chain_test_rig.h"
#include "panels/transformer_chain_panel.h"
#include "view_models/connection_view_model.h"
#include "view_models/transformer_chain_state.h"
#include "widgets/lua_row.h"
#include "widgets/value_drag.h"

namespace kv::editor {
namespace {

using testing::default_panes;
using testing::kDefaultWindowSizes;
using testing::NarrowPaneGui;
using ui::DisplayDensity;

constexpr DisplayDensity kDensities[] = {DisplayDensity::essential, DisplayDensity::standard,
                                         DisplayDensity::advanced};

// Draws `draw` as the pane's body, scrolled from the top to the bottom in steps of 40 % of the
// pane's height, and gives those of `labels` drawn whole inside the pane at some step: the
// ones a user reaches by scrolling the pane.
std::vector<std::string> reached_by_scrolling(NarrowPaneGui& gui, LayoutRect pane,
                                              const std::function<void()>& draw,
                                              const std::vector<std::string>& labels) {
  float scroll = 0.0F;
  float scroll_max = 0.0F;
  const std::function<void()> body = [&] {
    ImGui::SetScrollY(scroll);
    draw();
    scroll_max = ImGui::GetScrollMaxY();
  };
  std::vector<std::string> reached;
  const auto look = [&] {
    for (const std::string& label : labels) {
      if (gui.inside_pane(label) &&
          std::find(reached.begin(), reached.end(), label) == reached.end()) {
        reached.push_back(label);
      }
    }
  };
  gui.frames(2, pane, body);
  look();
  while (scroll < scroll_max) {
    scroll = std::min(scroll + pane.height * 0.4F, scroll_max);
    gui.frames(2, pane, body);
    look();
  }
  return reached;
}

bool among(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST(NarrowPaneTest, TheStreamingConnectionButtonsWrapInsideTheLeftPane) {
  for (const auto& window : kDefaultWindowSizes) {
    for (const DisplayDensity density : kDensities) {
      SCOPED_TRACE(std::string(window.name) + " density " +
                   std::to_string(static_cast<int>(density)));
      testing::PanelGateway gateway;
      gateway.phase = 3;
      testing::OneFrameStream scans;
      ConnectionViewModel vm{gateway, scans, testing::quiet_connection_platform()};
      NetworkConfigBuffers buffers;
      NarrowPaneGui gui(window);
      const auto pane = default_panes(window).left;
      const auto reached =
          reached_by_scrolling(gui, pane, [&] { draw_connection_workspace(buffers, vm, density); },
                               {"Disconnect", "Copy Diagnostics", "Reboot\xE2\x80\xA6"});
      EXPECT_TRUE(among(reached, "Disconnect"));
      if (density == DisplayDensity::advanced) {
        EXPECT_TRUE(among(reached, "Copy Diagnostics"));
        EXPECT_TRUE(among(reached, "Reboot\xE2\x80\xA6"));
      }
    }
  }
}

TEST(NarrowPaneTest, TheAcquisitionSectionShowsEachLabelWholeInsideTheLeftPane) {
  // The section is drawn in the standard and advanced densities, folded in the standard one.
  // The pane keeps its height: where the form is taller, the pane scrolls and its scroll bar
  // takes its share of the width. Each label must be drawn whole inside the pane at some scroll
  // position.
  const std::vector<std::string> labels = {"I/O acquisition mode",
                                           "(GF/GG/MF/MG; locks Echo to Single)",
                                           "Trigger",
                                           "Handshake",
                                           "Continuous",
                                           "Echo",
                                           "Single echo",
                                           "Multi-echo",
                                           "Data",
                                           "Distance",
                                           "Distance + I",
                                           "Start step",
                                           "End step",
                                           "Grouping",
                                           "Scan skip"};
  for (const auto& window : kDefaultWindowSizes) {
    for (const DisplayDensity density : {DisplayDensity::standard, DisplayDensity::advanced}) {
      for (const std::uint8_t phase : {std::uint8_t{0}, std::uint8_t{3}}) {
        SCOPED_TRACE(std::string(window.name) + " density " +
                     std::to_string(static_cast<int>(density)) +
                     (phase == 0 ? " connect form" : " streaming"));
        testing::PanelGateway gateway;
        gateway.phase = phase;
        if (phase == 3) {
          kv::devices::GatewayGeometry geometry;
          geometry.end_step = 1080;
          geometry.total_steps = 1440;
          geometry.motor_speed = 2400;
          gateway.geo = geometry;
        }
        testing::OneFrameStream scans;
        ConnectionViewModel vm{gateway, scans, testing::quiet_connection_platform()};
        NetworkConfigBuffers buffers;
        NarrowPaneGui gui(window);
        const auto pane = default_panes(window).left;
        const std::function<void()> body = [&] { draw_connection_workspace(buffers, vm, density); };
        gui.frames(3, pane, body);
        if (density == DisplayDensity::standard) {
          ASSERT_TRUE(gui.click("ACQUISITION", pane, body));
        }
        std::vector<std::string> wanted = labels;
        if (phase == 3) wanted.push_back("Apply");
        const auto reached = reached_by_scrolling(gui, pane, body, wanted);
        for (const std::string& label : wanted) {
          EXPECT_TRUE(among(reached, label)) << label << " is cut or out of the pane";
        }
      }
    }
  }
}

TEST(NarrowPaneTest, TheMotorSetPointShowsLabelAndValueApartAndResetWraps) {
  for (const auto& window : kDefaultWindowSizes) {
    SCOPED_TRACE(window.name);
    kv::simulation::MotorModel motor;
    auto profile = kv::devices::profile::builtin_msr1a();
    profile.timing.scan_rpm = 2400;
    NarrowPaneGui gui(window);
    const auto pane = default_panes(window).left;
    ValueDragContext drags;
    gui.frames(3, pane, [&] { draw_motor_control(drags, motor, profile); });
    const auto label = gui.label_rect("Setpoint (RPM)");
    ASSERT_TRUE(label) << "the drag's label is cut";
    EXPECT_TRUE(gui.inside_pane("Setpoint (RPM)"));
    // The drag's value is the "2400" on the label's line (the read-outs above show "2400.0").
    std::optional<ImRect> value;
    for (const ImRect& r : gui.label_rects("2400")) {
      if (r.Min.y < label->Max.y && r.Max.y > label->Min.y) value = r;
    }
    ASSERT_TRUE(value) << "no value on the drag's line";
    EXPECT_LT(label->Max.x, value->Min.x) << "label and value overprint";
    EXPECT_LE(value->Max.x, pane.x + pane.width);
    EXPECT_TRUE(gui.inside_pane("Kick disturbance"));
    EXPECT_TRUE(gui.inside_pane("Reset"));
  }
}

TEST(NarrowPaneTest, AValueDragTooNarrowForItsTextsCutsTheLabelShortOfTheValue) {
  const auto window = kDefaultWindowSizes[0];
  NarrowPaneGui gui(window);
  const auto pane = default_panes(window).left;
  float value = 2400.0F;
  ValueDragContext drags;
  gui.frames(3, pane, [&] {
    ImGui::PushItemWidth(110.0F);
    (void)render_value_drag(drags, "Setpoint (RPM)", &value, 0.0F, 2400.0F, 1.0F, "%.0f", 0.0F);
    ImGui::PopItemWidth();
  });
  const auto shown = gui.label_rect("2400");
  ASSERT_TRUE(shown) << "the value is not drawn whole";
  int label_glyphs = 0;
  for (const ImRect& g : gui.glyphs_between(shown->Min.y, shown->Max.y)) {
    if (g.Min.x >= shown->Min.x) continue;  // the value and the right arrow
    ++label_glyphs;
    EXPECT_LE(g.Max.x, shown->Min.x) << "a label glyph runs into the value";
  }
  EXPECT_GE(label_glyphs, 2);  // the left arrow and the start of the label
}

TEST(NarrowPaneTest, TheChainButtonsWrapAndThePickerShowsEachDescriptionWhole) {
  for (const auto& window : kDefaultWindowSizes) {
    SCOPED_TRACE(window.name);
    testing::TransformerChainRig rig;
    const nlohmann::json chain = nlohmann::json::array(
        {make_default_transformer_spec("median"), make_default_transformer_spec("lua")});
    rig.document->set_pipeline_spec(chain);
    rig.service->set_transformer_chain(chain);
    TransformerChainState state(*rig.document, *rig.service);
    LuaRowContext lua_rows;
    ValueDragContext drags;
    NarrowPaneGui gui(window);
    const auto pane = default_panes(window).left;
    const std::function<void()> body = [&] { draw_transformer_chain(state, lua_rows, drags); };
    gui.frames(3, pane, body);
    EXPECT_TRUE(gui.inside_pane("Add transformer"));
    EXPECT_TRUE(gui.inside_pane("Clear all"));
    // The Lua row's buttons wrap in rows inside the pane (made tall enough to show them all:
    // only its width is in question).
    auto tall = pane;
    tall.height = 4000.0F;
    gui.frames(2, tall, body);
    for (const char* button :
         {"Apply", "Reload", "Quick API", "New from template", "Open externally", "Save", "Load",
          "Capture", "Run once", "Restart", "Open in Lua Workspace"}) {
      EXPECT_TRUE(gui.inside_pane(button)) << button;
    }
    // Below them (past the smaller window's bottom), reached by scrolling the pane: the status
    // line's cursor place and the console's buttons.
    const std::vector<std::string> lower = {"Ln 1, Col 1", "Console: Clear", "Copy last 200"};
    const auto reached = reached_by_scrolling(gui, pane, body, lower);
    for (const std::string& label : lower) {
      EXPECT_TRUE(among(reached, label)) << label << " is cut or out of the pane";
    }
    gui.frames(2, pane, [&] {
      ImGui::SetScrollY(0.0F);
      body();
    });

    ASSERT_TRUE(gui.click("Add transformer", pane, body));
    gui.frames(3, pane, body);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    int checked = 0;
    for (const std::string& type : kv::transformers::TransformerRegistry::instance().type_names()) {
      const TransformerTypeInfo* info = transformer_type_info(type);
      if (info == nullptr) continue;
      const auto title = gui.label_rect(std::string(info->glyph) + info->display_name);
      // An entry the popup scrolled out of the window is not drawn; one whose lines all fit
      // above the window's bottom must show its description whole.
      if (!title || title->Max.y + 3.0F * line > window.height - 8.0F) continue;
      EXPECT_TRUE(gui.label_rect(info->description)) << type << ": description cut";
      ++checked;
    }
    EXPECT_GE(checked, 6);
  }
}

TEST(NarrowPaneTest, TheLiveSensorTabShowsTheScannersIdentityAndReadOutsWhole) {
  // Each built-in model's identity as a scanner of that model reports it, streaming, in the
  // right pane as the contextual view draws the tab (inside its own scroll child). The longest
  // product names do not fit beside their label: they wrap rather than run past the pane.
  for (const auto& window : kDefaultWindowSizes) {
    for (const auto& model : kv::devices::profile::builtin_profiles()) {
      for (const DisplayDensity density : {DisplayDensity::standard, DisplayDensity::advanced}) {
        SCOPED_TRACE(std::string(window.name) + " " + std::string(model.name) + " density " +
                     std::to_string(static_cast<int>(density)));
        const auto profile = model.make();
        testing::PanelGateway gateway;
        gateway.phase = 3;
        gateway.id =
            kv::devices::GatewayIdentity{profile.identity.vendor, profile.identity.product,
                                         profile.identity.firmware, "2.0", profile.identity.serial};
        gateway.mask = 0x33;  // GD, GE, MD, ME
        testing::OneFrameStream scans;
        kv::devices::ScanFrame frame;
        frame.result.distances = {1000, 2000, 1500};
        scans.frame = frame;
        ConnectionViewModel vm{gateway, scans, testing::quiet_connection_platform()};
        NarrowPaneGui gui(window);
        const auto pane = default_panes(window).right;
        const std::function<void()> body = [&] {
          ImGui::BeginChild("##contextual_live_sensor_scroll", ImVec2(0.0F, 0.0F), false, 0);
          draw_live_sensor_summary(vm, density);
          ImGui::EndChild();
        };
        for (int i = 0; i < 3; ++i) gui.frame(pane, body, 0.0F);
        // The first and the last of the three read-out tiles (no provider has received a
        // frame: "0", then its unit).
        for (const std::string& text :
             {profile.identity.product, profile.identity.firmware, profile.identity.serial,
              std::string("Product"), std::string("Modes"), std::string("fps"),
              std::string("0fr")}) {
          EXPECT_TRUE(gui.inside_pane(text)) << text << " is cut or out of the pane";
        }
      }
    }
  }
}

// The child window the code editor of the Lua row draws in.
ImGuiWindow* lua_code_window() {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (w->Active &&
        std::string_view(w->Name).find("##lua_script_editor") != std::string_view::npos) {
      return w;
    }
  }
  return nullptr;
}

TEST(NarrowPaneTest, TheLuaRowsLongCodeLineScrollsSidewaysToItsEnd) {
  // A code line far wider than the pane; the editor scrolls it sideways, it never wraps.
  std::string line = "local widths = {";
  for (int i = 0; i < 60; ++i) line += " " + std::to_string(1000 + i) + ",";
  line += " } -- far_end_marker";
  const std::string script =
      "local M = {}\n" + line + "\nfunction M.apply(self, frame) end\nreturn M\n";
  for (const auto& window : kDefaultWindowSizes) {
    SCOPED_TRACE(window.name);
    testing::TransformerChainRig rig;
    nlohmann::json lua = make_default_transformer_spec("lua");
    lua["params"]["script"] = script;
    const nlohmann::json chain = nlohmann::json::array({lua});
    rig.document->set_pipeline_spec(chain);
    rig.service->set_transformer_chain(chain);
    TransformerChainState state(*rig.document, *rig.service);
    LuaRowContext lua_rows;
    ValueDragContext drags;
    NarrowPaneGui gui(window);
    auto pane = default_panes(window).left;
    pane.height = 4000.0F;
    const std::function<void()> body = [&] { draw_transformer_chain(state, lua_rows, drags); };
    gui.frames(3, pane, body);
    const ImGuiWindow* code = lua_code_window();
    ASSERT_NE(code, nullptr);
    // The code area and its sideways scroll bar lie inside the pane.
    EXPECT_GE(code->Rect().Min.x, pane.x);
    EXPECT_LE(code->Rect().Max.x, pane.x + pane.width);
    EXPECT_GT(code->ScrollMax.x, 0.0F);
    EXPECT_TRUE(gui.inside_pane("localwidths={1000,")) << "the line's head is not shown";
    EXPECT_FALSE(gui.label_rect("far_end_marker")) << "the line fits: nothing to scroll";

    // Shift and the wheel over the code, as a user scrolls a line sideways.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = code->Rect().GetCenter();
    gui.frames(2, pane, body);
    for (int notch = 0; notch < 80 && !gui.label_rect("far_end_marker"); ++notch) {
      io.KeyShift = true;
      io.MouseWheel = -1.0F;
      gui.frame(pane, body);
    }
    io.KeyShift = false;
    gui.frames(2, pane, body);
    EXPECT_TRUE(gui.inside_pane("far_end_marker")) << "the line's end is out of reach";
    const ImGuiWindow* scrolled = lua_code_window();
    ASSERT_NE(scrolled, nullptr);
    EXPECT_GT(scrolled->Scroll.x, 0.0F);
    // Each code line stays one line: the next one is still below it, at its own place.
    EXPECT_FALSE(gui.label_rect("functionM.apply")) << "scrolled sideways, the next line's head "
                                                       "is out of view";
  }
}

TEST(NarrowPaneTest, TheLuaRowsAdvancedSectionShowsTheUnsafeBoxAndTheTimeBudgetWhole) {
  const std::string unsafe = "Allow unsafe stdlib (io/os/require)";
  for (const auto& window : kDefaultWindowSizes) {
    SCOPED_TRACE(window.name);
    testing::TransformerChainRig rig;
    const nlohmann::json chain = nlohmann::json::array({make_default_transformer_spec("lua")});
    rig.document->set_pipeline_spec(chain);
    rig.service->set_transformer_chain(chain);
    TransformerChainState state(*rig.document, *rig.service);
    LuaRowContext lua_rows;
    ValueDragContext drags;
    NarrowPaneGui gui(window);
    // The section ends the row: the pane is scrolled to its end, as a user scrolls to reach it.
    const auto pane = default_panes(window).left;
    const std::function<void()> body = [&] {
      draw_transformer_chain(state, lua_rows, drags);
      ImGui::SetScrollY(ImGui::GetScrollMaxY());
    };
    gui.frames(3, pane, body);
    ASSERT_TRUE(gui.click("Advanced", pane, body));
    // The opened section is laid out, and the pane scrolled to its new end, over the next
    // frames: frames until the section's end is in view, then the checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      gui.frames(2, pane, body);
      if (gui.inside_pane(unsafe)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    const float right = pane.x + pane.width;
    const auto expect_whole = [&] {
      EXPECT_TRUE(gui.inside_pane(unsafe)) << "the box's label is cut or out of the pane";
      const auto label = gui.label_rect(unsafe);
      if (label) {
        // The box lies before its label, inside the pane.
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_GE(label->Min.x - style.ItemInnerSpacing.x - ImGui::GetFrameHeight(), pane.x);
      }
      EXPECT_TRUE(gui.inside_pane("Time budget (ms)")) << "the field's label is cut";
      // The field: its value and both step buttons, drawn whole inside the pane.
      const auto field = gui.label_rect("10-+");
      ASSERT_TRUE(field) << "the time-budget field is cut";
      EXPECT_GE(field->Min.x, pane.x);
      EXPECT_LE(field->Max.x, right);
    };
    expect_whole();
    // The label is the box's to click, wherever it wraps; ticked, the section adds its warning.
    ASSERT_TRUE(gui.click(unsafe, pane, body));
    gui.frames(2, pane, body);
    EXPECT_TRUE(gui.inside_pane("This script can read files")) << "the label did not tick the box";
    expect_whole();
  }
}

}  // namespace
}  // namespace kv::editor
