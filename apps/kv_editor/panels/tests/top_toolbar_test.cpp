/*
 * Tests the top toolbar from its parts upward: mode badges, the nickname cut, the identity pill
 * alone in a host window, then the whole toolbar over fake services and a real preferences file.
 * Pointer and key input is injected between frames, and most clicks need a hover frame, a press
 * frame and a release frame. Widgets are found by recomputing their layout from font sizes and
 * style, so the helper formulas have to match the drawing code. The toolbar only sends requests or
 * stores values, and the tests read those back from the fakes or the file.
 */
#include "panels/top_toolbar.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "panels/tests/chrome_test_fakes.h"
#include "panels/tests/chrome_test_gui.h"
#include "services/tests/fake_services.h"
#include "settings/settings_json.h"
#include "view_models/display_density_view_model.h"
#include "services/preferences_store.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using testing::ChromeTestGui;

// Returns null until a window of that name has first been begun. Afterwards the window object
// remains even when it is no longer drawn, so its Active flag tells whether it is on screen.
ImGuiWindow* window_named(const char* name) { return ImGui::FindWindowByName(name); }

TEST(ModeBadge, EachWorkspaceHasItsNamesAndPaletteColour) {
  // The active palette is a global pointer. The expected colours are those of the dark palette, so
  // that one is selected here and the previous one put back at the end.
  const ui::ThemePalette* before = ui::active_palette;
  ui::active_palette = &ui::dark_palette();
  struct Case {
    ModeId mode;
    const char* icon;
    const char* label;
    const char* short_label;
    const char* description;
    std::uint32_t rgb;
  };
  const Case cases[] = {
      {ModeId::Simulation, "\xEF\x81\x8E", "Simulation", "SIMULATION",
       "Synthetic scan data from the physics simulator", 0x7FAFE0},
      {ModeId::Replay, "\xEE\x80\xB7", "Replay", "REPLAY", "Play back a recorded LWR file",
       0x87C89E},
      {ModeId::Gateway, "\xEE\x94\x9E", "Live sensor", "LIVE SENSOR",
       "Live Orvane sensor via TCP/ZEVA", 0xE29A92},
      {ModeId::Proxy, "\xEE\xA4\x95", "Proxy", "PROXY",
       "Transparent proxy between ZEVA client and real sensor", 0xDDBC72},
  };
  for (const Case& c : cases) {
    const ModeBadge b = mode_badge(c.mode);
    EXPECT_EQ(b.icon, c.icon);
    EXPECT_EQ(b.label, c.label);
    EXPECT_EQ(b.short_label, c.short_label);
    EXPECT_EQ(b.description, c.description);
    // The packed GUI colour has red in its lowest byte while the table has it in the highest, so
    // the outer bytes are swapped: 0x7FAFE0 becomes 0xE0AF7F. Alpha is masked off and checked
    // separately.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(b.color) & 0x00FFFFFFU,
              ((c.rgb & 0xFFU) << 16U) | (c.rgb & 0xFF00U) | ((c.rgb >> 16U) & 0xFFU));
    EXPECT_FLOAT_EQ(b.color.w, 1.0F);
    EXPECT_FLOAT_EQ(b.tint.w, 0.55F);
    EXPECT_FLOAT_EQ(b.tint.x, b.color.x);
  }
  // A mode outside the known ones still gets a usable badge: no icon, a question mark as short
  // label and a tint at full alpha instead of 0.55.
  const ModeBadge unknown = mode_badge(static_cast<ModeId>(7));
  EXPECT_EQ(unknown.icon, "");
  EXPECT_EQ(unknown.label, "Unknown");
  EXPECT_EQ(unknown.short_label, "?");
  EXPECT_EQ(unknown.description, "");
  EXPECT_FLOAT_EQ(unknown.tint.w, 1.0F);
  ui::active_palette = before;
}

TEST(NicknameEditText, CutsALongNicknameOnACharacterBoundary) {
  struct Case {
    std::string nickname;
    std::string expected;
  };
  // The limit is 63 bytes, so these two strings sit just under it and on it. Adding a two-byte
  // letter to the shorter one makes 64 bytes, and the cut goes back to 62 rather than keep half of
  // the letter.
  const std::string a62(62, 'a');
  const std::string a63(63, 'a');
  const Case cases[] = {
      {"", ""},
      {"bench rig", "bench rig"},
      {a63, a63},
      {a63 + "b", a63},
      // A two-byte letter straddling byte 63 goes whole.
      {a62 + "\xC3\xA9" + "x", a62},
      // A four-byte sign starting at byte 61 goes whole too.
      {std::string(60, 'a') + "\xF0\x9F\x98\x80" + "z", std::string(60, 'a')},
      // One that ends exactly at byte 63 stays.
      {std::string(59, 'a') + "\xF0\x9F\x98\x80" + "z", std::string(59, 'a') + "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nickname_edit_text(c.nickname), c.expected) << c.nickname.size();
  }
}

// The pill alone in a window the size of the display; segments are read from the layout.
class IdentityPill : public ::testing::Test {
 protected:
  // The pill needs a current window, so a borderless host is begun around it. The hover state is a
  // fixture member and carries over from frame to frame, while the result belongs to the caller
  // and tells what this single frame asked for.
  IdentityPillLayout draw(IdentityPillResult& result) {
    IdentityPillLayout layout;
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 60));
      ImGui::Begin("##pill_host", nullptr, ImGuiWindowFlags_NoDecoration);
      layout = draw_workspace_identity_pill(hover, result, context);
      ImGui::End();
    });
    return layout;
  }
  IdentityPillLayout draw() {
    IdentityPillResult result;
    return draw(result);
  }

  ChromeTestGui gui;
  IdentityPillHover hover;
  // The pill spans y from 10 to 46, so the tests aim at y = 28, its middle. The horizontal limits
  // leave room for the pill centred at 640 to stay where it is.
  IdentityPillContext context = [] {
    IdentityPillContext c;
    c.centre_x = 640.0F;
    c.top = 10.0F;
    c.left_limit = 0.0F;
    c.right_limit = 1210.0F;
    c.height = 36.0F;
    return c;
  }();
};

// Recomputes a segment's width: 14 px of padding on both sides and 8 px between icon and label.
// The text sizes need a current font, so this must be called inside a GUI frame.
float segment_width(ModeId mode) {
  const ModeBadge b = mode_badge(mode);
  return 14.0F + ImGui::CalcTextSize(b.icon.c_str()).x + 8.0F +
         ImGui::CalcTextSize(b.label.c_str()).x + 14.0F;
}

TEST_F(IdentityPill, EssentialDensityShowsReplayAndLiveSensorOnly) {
  struct Case {
    ui::DisplayDensity density;
    std::vector<ModeId> segments;
  };
  const Case cases[] = {
      {ui::DisplayDensity::essential, {ModeId::Replay, ModeId::Gateway}},
      {ui::DisplayDensity::standard,
       {ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy}},
      {ui::DisplayDensity::advanced,
       {ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy}},
  };
  for (const Case& c : cases) {
    context.density = c.density;
    draw();  // the fonts' sizes are known inside a frame
    float expected = 0.0F;
    gui.frame([&] {
      for (ModeId m : c.segments) expected += segment_width(m);
    });
    const IdentityPillLayout layout = draw();
    ASSERT_TRUE(layout.drawn);
    // The width is the plain sum of the shown segments, with no gaps between them. Hiding two of
    // them in the essential density therefore narrows the pill, and the centred left edge moves
    // right.
    EXPECT_FLOAT_EQ(layout.width, expected) << static_cast<int>(c.density);
    EXPECT_FLOAT_EQ(layout.x, 640.0F - expected / 2.0F);
    // Clicking the middle of each segment asks for exactly its workspace.
    float left = layout.x;
    for (ModeId m : c.segments) {
      float w = 0.0F;
      gui.frame([&] { w = segment_width(m); });
      // The hover, press and release frames are run separately, and the request is read from the
      // release frame. Advancing by the segment's width afterwards puts the next aim in the
      // neighbouring segment.
      gui.pointer(ImVec2(left + w / 2.0F, 28.0F));
      draw();
      gui.button(0, true);
      draw();
      gui.button(0, false);
      IdentityPillResult result;
      draw(result);
      EXPECT_TRUE(result.switch_requested);
      EXPECT_EQ(result.mode, m);
      left += w;
    }
  }
}

TEST_F(IdentityPill, PlacementFollowsTheLimits) {
  draw();
  float total = 0.0F;
  gui.frame([&] {
    for (ModeId m : {ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy}) {
      total += segment_width(m);
    }
  });
  struct Case {
    float centre, left, right;
    bool drawn;
    float x;
  };
  // The pill is centred first and then shifted to fit. Around 1200 it would pass the right limit,
  // so it ends there at 1210; around 10 it starts at the left limit, 100. One pixel less than its
  // width hides it, while limits of 0 and 0 are ignored.
  const Case cases[] = {
      {640.0F, 0.0F, 1210.0F, true, 640.0F - total / 2.0F},
      // Pushed left off the right limit, right off the left one.
      {1200.0F, 0.0F, 1210.0F, true, 1210.0F - total},
      {10.0F, 100.0F, 1210.0F, true, 100.0F},
      // No room between the limits: nothing at all.
      {640.0F, 600.0F, 600.0F + total - 1.0F, false, 0.0F},
      // Limits that do not make a span leave the centred place alone.
      {10.0F, 0.0F, 0.0F, true, 10.0F - total / 2.0F},
  };
  for (const Case& c : cases) {
    context.centre_x = c.centre;
    context.left_limit = c.left;
    context.right_limit = c.right;
    const IdentityPillLayout layout = draw();
    EXPECT_EQ(layout.drawn, c.drawn) << c.centre << " " << c.left << " " << c.right;
    // The left edge is compared only for a drawn pill; the value in the hidden case is a filler.
    if (c.drawn) {
      EXPECT_FLOAT_EQ(layout.x, c.x) << c.centre;
    }
  }
}

TEST_F(IdentityPill, HoverIntensityEasesInAtTheFrameRate) {
  const IdentityPillLayout layout = draw();
  gui.pointer(ImVec2(layout.x + 5.0F, 28.0F));  // over the simulation segment
  ImGui::GetIO().DeltaTime = 1.0F / 60.0F;
  float expected = 0.0F;
  for (int i = 0; i < 6; ++i) {  // 0.1 s at 60 frames a second
    draw();
    // At 60 frames a second the step is 12 / 60 = 0.2 of the remaining distance. After six frames
    // 0.8^6 = 0.262 is left, so the intensity is about 0.738, as the closed form below also gives.
    expected += (1.0F - expected) * 0.2F;
  }
  EXPECT_NEAR(hover.intensity[0], expected, 1e-5F);
  EXPECT_NEAR(hover.intensity[0], 1.0F - std::pow(0.8F, 6.0F), 1e-5F);
  EXPECT_EQ(hover.intensity[1], 0.0F);
  // A long frame counts as 0.1 s: 12 x 0.1 > 1, so it arrives at once and leaves at once.
  ImGui::GetIO().DeltaTime = 0.5F;
  draw();
  EXPECT_FLOAT_EQ(hover.intensity[0], 1.0F);
  // This point lies below the pill, whose lower edge is at y = 46, but still inside the host
  // window.
  gui.pointer(ImVec2(5.0F, 55.0F));
  draw();
  EXPECT_FLOAT_EQ(hover.intensity[0], 0.0F);
}

TEST_F(IdentityPill, RightClickOnTheIdentityLabelAsksForARename) {
  context.label = "S1";
  const IdentityPillLayout layout = draw();
  // The layout's x is the left edge of the segments, not of the label, so ten pixels to the left
  // of it lands on the label.
  gui.pointer(ImVec2(layout.x - 10.0F, 28.0F));
  draw();
  gui.button(1, true);
  IdentityPillResult result;
  // The rename is requested in the frame of the right press, without waiting for the release. The
  // button is then let go before the left click, so that the two presses do not overlap.
  draw(result);
  EXPECT_TRUE(result.rename_requested);
  EXPECT_FALSE(result.switch_requested);
  gui.button(1, false);
  // A left click on the label does not.
  gui.button(0, true);
  IdentityPillResult left_click;
  draw(left_click);
  EXPECT_FALSE(left_click.rename_requested);
}

TEST_F(IdentityPill, StatusDotsFollowTheGatewayPhaseAndTheProxyState) {
  ui::active_palette = &ui::dark_palette();
  // Finds a dot by its geometry: the widths up to and including the segment give its right edge,
  // and the dot's centre is 7.5 px inside that edge and 7.5 px below the pill's top at 10. The
  // result is the colour of the first opaque vertex there, or nothing without a dot.
  const auto dot_colour = [&](ModeId segment_mode) -> std::optional<ImU32> {
    const IdentityPillLayout layout = draw();
    float right = layout.x;
    gui.frame([&] {
      for (ModeId m : {ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy}) {
        right += segment_width(m);
        if (m == segment_mode) break;
      }
    });
    // The measuring frame above did not begin the host window, so the pill is drawn once more
    // before its draw list is read.
    draw();
    const ImDrawList* list = window_named("##pill_host")->DrawList;
    // The dot's opaque rim: vertices 3.5 px around its centre (the anti-aliased fringe beyond
    // is transparent).
    for (const ImDrawVert& v : list->VtxBuffer) {
      const float d = std::hypot(v.pos.x - (right - 7.5F), v.pos.y - 17.5F);
      if (d < 4.0F && (v.col >> IM_COL32_A_SHIFT) == 0xFFU) return v.col;
    }
    return std::nullopt;
  };
  const auto u32 = [](std::uint32_t rgb) {
    return ImGui::ColorConvertFloat4ToU32(ui::color_from_rgb(rgb, 1.0F));
  };
  context.gateway_phase = kv::devices::GatewayPhase::NotStarted;
  EXPECT_FALSE(dot_colour(ModeId::Gateway).has_value());
  context.gateway_phase = kv::devices::GatewayPhase::Complete;
  EXPECT_EQ(dot_colour(ModeId::Gateway), u32(0x36BE78));
  context.gateway_phase = kv::devices::GatewayPhase::Failed;
  EXPECT_EQ(dot_colour(ModeId::Gateway), u32(0xD86558));
  struct Case {
    std::uint8_t state;
    std::uint32_t rgb;
  };
  // States 1 and 3 share one colour, and an unknown state such as 9 still gets a dot, in a neutral
  // one. Only state 0 leaves the dot out.
  for (const Case& c : {Case{1, 0xD69A36}, Case{2, 0x36BE78}, Case{3, 0xD69A36}, Case{4, 0xD86558},
                        Case{9, 0x687482}}) {
    context.proxy_state = c.state;
    EXPECT_EQ(dot_colour(ModeId::Proxy), u32(c.rgb)) << int(c.state);
  }
  context.proxy_state = 0;
  EXPECT_FALSE(dot_colour(ModeId::Proxy).has_value());
}

// The whole toolbar over recording services and a real preferences file.
class TopToolbar : public ::testing::Test {
 protected:
  // The directory name contains the test's name, so tests of this fixture do not read each other's
  // preferences. The members are built in declaration order: the store needs the directory path,
  // the density model needs the store, and the toolbar model needs the density model and the
  // fakes.
  TopToolbar()
      : dir_(std::filesystem::temp_directory_path() /
             ("kv_toolbar_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        prefs(refused, dir_ / "shell_prefs.json"),
        density(prefs),
        model(pipeline, gateway, proxy, &identity, &density) {
    // The store received its path before the directory existed; creating it here has it ready
    // before the first click saves.
    std::filesystem::create_directories(dir_);
    model.preferences = &prefs;
  }
  ~TopToolbar() override { std::filesystem::remove_all(dir_); }

  void frame() {
    gui.frame([&] { draw_top_toolbar(model, offset); });
  }
  // Gives an empty string when the file is absent, so a search in the text fails with an ordinary
  // expectation instead of an error.
  std::string prefs_file() const {
    std::ifstream in(dir_ / "shell_prefs.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The density buttons start 10 px from the toolbar's left edge, one every 33 px, with their
  // middle 15 px in: the centres are at 25, 58 and 91 px. The toolbar must have been drawn once,
  // because its window is looked up by name.
  ImVec2 centre_of_density(int which) const {
    const ImGuiWindow* w = window_named("##toolbar");
    const float frame_height = ImGui::GetFrameHeight();
    const float y = w->Pos.y + std::max(0.0F, (w->Size.y - frame_height) / 2.0F);
    return ImVec2(w->Pos.x + 10.0F + 33.0F * static_cast<float>(which) + 15.0F,
                  y + frame_height / 2.0F);
  }
  // The pointer gets a frame of its own before the press so that the item under it is hovered by
  // then. It stays at the same place after the release.
  void click(ImVec2 at, int button = 0) {
    gui.pointer(at);
    frame();
    gui.button(button, true);
    frame();
    gui.button(button, false);
    frame();
  }
  // The pill's left edge, centred in the toolbar at standard density.
  float pill_left() {
    float total = 0.0F;
    gui.frame([&] {
      for (ModeId m : {ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy}) {
        total += segment_width(m);
      }
    });
    const ImGuiWindow* w = window_named("##toolbar");
    return w->Pos.x + w->Size.x / 2.0F - total / 2.0F;
  }
  // A right click on the identity label, left of the pill.
  void open_rename_popup() {
    // This first frame creates the toolbar window that pill_left() measures. The frame after the
    // right click lets the popup appear and its field take the focus before a test types.
    frame();
    const float x = pill_left();
    const ImGuiWindow* w = window_named("##toolbar");
    click(ImVec2(x - 12.0F, w->Pos.y + w->Size.y / 2.0F), 1);
    frame();
  }
  // "Clear", or "Cancel" beside it, on the row under the text and the field.
  ImVec2 popup_button(bool cancel) const {
    // Rebuilds the popup's layout from the style: title bar and padding, one line of text, one
    // field, then the button row. A popup must be open, and a change to the order of its contents
    // moves the buttons away from these points.
    const ImGuiWindow* popup = ImGui::GetTopMostPopupModal();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float left = popup->Pos.x + popup->WindowPadding.x;
    const float top = popup->Pos.y + popup->TitleBarHeight() + popup->WindowPadding.y;
    const float clear = ImGui::CalcTextSize("Clear").x + 2.0F * style.FramePadding.x;
    const float cancel_width = ImGui::CalcTextSize("Cancel").x + 2.0F * style.FramePadding.x;
    const float y = top + ImGui::GetTextLineHeight() + style.ItemSpacing.y +
                    ImGui::GetFrameHeight() + style.ItemSpacing.y + ImGui::GetFrameHeight() / 2.0F;
    return cancel ? ImVec2(left + clear + style.ItemSpacing.x + cancel_width / 2.0F, y)
                  : ImVec2(left + clear / 2.0F, y);
  }
  // The key is down for exactly one frame and then released, so a later press of the same key
  // counts as a new one.
  void press(GuiKey key) {
    gui.key(key, true);
    frame();
    gui.key(key, false);
    frame();
  }

  // The order of these members matters: the store, the density model and the toolbar model are
  // each built from earlier ones, and destruction runs the other way.
  std::filesystem::path dir_;
  ChromeTestGui gui{ImVec2(1600.0F, 900.0F)};
  testing::FakePipeline pipeline;
  testing::ChromeGateway gateway;
  testing::ChromeProxy proxy;
  testing::ChromeIdentity identity;
  settings_json::RefusedFiles refused;
  PreferencesStoreImpl prefs;
  DisplayDensityViewModel density;
  ToolbarViewModel model;
  float offset = 0.0F;
};

TEST_F(TopToolbar, SitsUnderTheMenuBarAndTheBanner) {
  offset = 12.5F;
  frame();
  const ImGuiWindow* w = window_named("##toolbar");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Pos.x, 0.0F);
  // The toolbar starts below the menu bar, one frame height tall, plus the banner's offset,
  // rounded down to a whole pixel. With a frame height of 19, for example, 31.5 becomes 31.
  EXPECT_FLOAT_EQ(w->Pos.y, std::floor(ImGui::GetFrameHeight() + 12.5F));
  EXPECT_FLOAT_EQ(w->Size.x, 1600.0F);
  EXPECT_FLOAT_EQ(w->Size.y, ImGui::GetFrameHeightWithSpacing());
}

TEST_F(TopToolbar, ADensityClickWritesThePreferencesFileAtOnce) {
  frame();
  click(centre_of_density(0));
  EXPECT_EQ(density.density(), ui::DisplayDensity::essential);
  EXPECT_NE(prefs_file().find("\"ui_density\": \"essential\""), std::string::npos) << prefs_file();
  // The selected one again changes and writes nothing.
  std::filesystem::remove(dir_ / "shell_prefs.json");
  // The file was removed just before, so a write of any kind would bring it back. Its absence
  // afterwards shows that choosing the current density saves nothing.
  click(centre_of_density(0));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "shell_prefs.json"));
  click(centre_of_density(2));
  EXPECT_EQ(density.density(), ui::DisplayDensity::advanced);
  EXPECT_NE(prefs_file().find("\"ui_density\": \"advanced\""), std::string::npos);
}

TEST_F(TopToolbar, ASegmentClickOnlyAsksThePipelineForTheSwitch) {
  frame();
  const float x = pill_left();
  const ImGuiWindow* w = window_named("##toolbar");
  float sim = 0.0F;
  gui.frame([&] { sim = segment_width(ModeId::Simulation); });
  // Five pixels past the simulation segment is inside the replay one.
  click(ImVec2(x + sim + 5.0F, w->Pos.y + w->Size.y / 2.0F));
  ASSERT_EQ(pipeline.requests.size(), 1U);
  EXPECT_EQ(pipeline.requests[0], std::make_pair(ModeId::Replay, false));
  // The fake pipeline records the request without switching, so an unchanged mode shows that the
  // toolbar changes nothing itself.
  EXPECT_EQ(pipeline.mode(), ModeId::Simulation);
  // Without the capability there is no pill to click.
  model.workspace_switch = false;
  click(ImVec2(x + sim + 5.0F, w->Pos.y + w->Size.y / 2.0F));
  EXPECT_EQ(pipeline.requests.size(), 1U);
}

TEST_F(TopToolbar, TheRenamePopupStoresClearsOrKeepsTheNickname) {
  identity.value.nickname = "bench";
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"Enter stores the edited text",
       [&] {
         // End puts the caret behind the existing text, so the typed character is appended and
         // does not replace the nickname. The frame after it lets the field take the character in
         // before Enter commits.
         press(GuiKey::End);
         gui.chars("!");
         frame();
         press(GuiKey::Enter);
       },
       {"bench!"}},
      {"Escape keeps the old one", [&] { press(GuiKey::Escape); }, {}},
      {"Cancel keeps the old one", [&] { click(popup_button(true)); }, {}},
      {"Clear stores the empty nickname", [&] { click(popup_button(false)); }, {""}},
  };
  for (const Case& c : cases) {
    // The popup is opened afresh for each case, so the recorded calls and the nickname are reset
    // to keep one case from affecting the next.
    identity.stored.clear();
    identity.value.nickname = "bench";
    open_rename_popup();
    // With this flag the name is not compared: the call asks whether any popup is open at this
    // level. A lookup by name would depend on the window that is current here.
    ASSERT_TRUE(ImGui::IsPopupOpen("##rename_instance", ImGuiPopupFlags_AnyPopupId)) << c.what;
    // The field has the focus and the current nickname.
    EXPECT_TRUE(ImGui::GetIO().WantTextInput) << c.what;
    c.act();
    frame();
    // An empty list means that nothing was stored, while a list with one empty string means that
    // the nickname was stored as empty. This is what separates cancelling from clearing.
    EXPECT_EQ(identity.stored, c.stored) << c.what;
    EXPECT_FALSE(ImGui::IsPopupOpen("##rename_instance", ImGuiPopupFlags_AnyPopupId)) << c.what;
  }
}

TEST_F(TopToolbar, AnOverlongNicknameComesBackWhole) {
  // 62 letters and a two-byte one: a cut at byte 63 would store a broken sequence.
  identity.value.nickname = std::string(62, 'n') + "\xC3\xA9";
  open_rename_popup();
  // Enter is pressed without any edit, so the stored text is what the field was filled with. The
  // 64-byte nickname was cut to 62 when the popup opened, since byte 63 would have split the last
  // letter.
  press(GuiKey::Enter);
  ASSERT_EQ(identity.stored.size(), 1U);
  EXPECT_EQ(identity.stored[0], std::string(62, 'n'));
}

TEST_F(TopToolbar, TheIdentityLabelIsTheTagAndTheNickname) {
  frame();
  EXPECT_EQ(model.identity_label(), "S1");
  // The label is read again without a frame in between, so it is put together from the identity on
  // each call. The separator appears only when there is a nickname to follow the tag.
  identity.set_nickname("bench");
  EXPECT_EQ(model.identity_label(), "S1 \xC2\xB7 bench");
}

TEST_F(TopToolbar, TheBetaPillTooltipNamesTheVersion) {
  EXPECT_EQ(beta_pill_tooltip(),
            "Pre-release build \xC2\xB7 v1.0.1 \xC2\xB7 Stable release coming soon.");
  frame();
  const ImGuiWindow* w = window_named("##toolbar");
  // The aim is 17 px from the toolbar's right edge, which puts the pointer on the beta pill
  // without measuring its text.
  gui.pointer(ImVec2(w->Pos.x + w->Size.x - 12.0F - 5.0F, w->Pos.y + w->Size.y / 2.0F));
  frame();
  frame();
  // Not before the GUI's short hover delay.
  const ImGuiWindow* early = window_named("##Tooltip_00");
  // The tooltip window may not exist yet or may exist without being active; either way nothing is
  // shown after two hovered frames.
  EXPECT_TRUE(early == nullptr || !early->Active);
  // Ten more frames with the pointer at rest carry the time past the hover delay.
  for (int i = 0; i < 10; ++i) frame();
  const ImGuiWindow* tooltip = window_named("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  EXPECT_TRUE(tooltip->Active);
  // Away from the pill it goes.
  gui.pointer(ImVec2(w->Pos.x + 300.0F, w->Pos.y + 300.0F));
  frame();
  // The window object is kept by the GUI after the tooltip closes, so it is found again here and
  // its Active flag is the thing to check.
  EXPECT_FALSE(window_named("##Tooltip_00")->Active);
}

}  // namespace
}  // namespace kv::editor
