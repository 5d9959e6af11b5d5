/*
 * Exercises the About dialog, the update banner and the URL launcher on a headless GUI. The dialog
 * tests share a fixture that redraws the same open flag and update info frame after frame, so a
 * click made in one frame shows in the state read after it. Controls are found by their ImGui id:
 * the pointer moves over the window until that id is hovered, and the click goes to the spot
 * found. Launches end in a recording handler instead of a real program, which lets the e-mail test
 * follow a click through the launcher down to the argument list. Plain text helpers are checked
 * from tables, without a GUI.
 */
#include "panels/about_dialog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "panels/tests/status_panels_test_support.h"
#include "services/url_launch_service.h"

namespace kv::editor {
namespace {

// Records what the URL launcher hands the handler.
struct RecordedLaunches {
  std::vector<std::vector<std::string>> launches;
  // The handler captures this, so a copied or moved RecordedLaunches would still write to the
  // first object's list. Returning true reports each launch as a success.
  UrlLaunchService service{[this](const std::vector<std::string>& argv) {
    launches.push_back(argv);
    return true;
  }};
};

TEST(OpenUrl, OnlyWebAndMailAddressesReachTheHandlerAsItsOneArgument) {
  RecordedLaunches recorded;
  struct Case {
    const char* url;
    bool opened;
  };
  // The scheme is matched without regard to case, yet the address is passed on as typed. A bare
  // "https" or "mailto" without its colon is refused, and so is text starting with a dash, which
  // the launched program could read as an option.
  const std::vector<Case> cases = {
      {"https://example.org/notes", true},
      {"HTTP://example.org", true},
      {"mailto:studio@orvane.example", true},
      {"", false},
      {"-n", false},
      {"--help https://example.org", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https", false},
      {"mailto", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // One recorder serves the whole table; without the clear, an earlier accepted address would
    // make the next refused one fail.
    recorded.launches.clear();
    recorded.service.open(c.url);
    if (c.opened) {
      EXPECT_EQ(recorded.launches, (std::vector<std::vector<std::string>>{{"xdg-open", c.url}}));
    } else {
      EXPECT_TRUE(recorded.launches.empty());
    }
  }
}

TEST(AboutDialog, VersionBlockComesFromTheBuild) {
  EXPECT_EQ(about_version_line(), "Version 1.0.1 (BETA)");
  // regex_match must cover the whole line, so stray text before or after fails as well. The
  // revision is twelve lowercase hex digits, with "-dirty" allowed after them, or the word
  // unknown; the offset has to be written as +00:00.
  EXPECT_TRUE(std::regex_match(
      about_build_line(),
      std::regex(
          R"(Build ([0-9a-f]{12}(-dirty)?|unknown) \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00\))")))
      << about_build_line();
}

TEST(AboutDialog, UpdateStateLines) {
  struct Case {
    AboutUpdateKind kind;
    const char* version;
    const char* line;
  };
  // An available update with an empty version loses the colon along with the number. The value 9
  // stands for a kind outside the enum and must give an empty line.
  const std::vector<Case> cases = {
      {AboutUpdateKind::disabled, "", "Update checks disabled"},
      {AboutUpdateKind::checking, "", "Checking..."},
      {AboutUpdateKind::up_to_date, "", "Up to date"},
      {AboutUpdateKind::available, "1.2.0", "Update available: 1.2.0"},
      {AboutUpdateKind::available, "", "Update available"},
      {AboutUpdateKind::failed, "", "Last check failed"},
      {static_cast<AboutUpdateKind>(9), "", ""},
  };
  for (const Case& c : cases) {
    AboutUpdateInfo info;
    info.kind = c.kind;
    info.latest_version = c.version;
    EXPECT_EQ(about_update_state_line(info), c.line) << int(c.kind);
  }
}

class AboutDialogTest : public ::testing::Test {
 protected:
  // The window exists only after a first draw, so window_ is null until then and tests must draw a
  // frame before they use it. The lookup goes by the title that the app identity supplies.
  void draw() {
    draw_about_dialog(open_, app_identity(), info_);
    if (ImGuiWindow* w = ImGui::FindWindowByName(std::string(app_identity().about_title).c_str())) {
      window_ = w;
    }
  }
  // Seeds the hash with the window's id, as ImGui does for an item submitted directly in the
  // window. An item inside a pushed id scope would need that scope's id as its seed.
  ImGuiID id_in_window(const char* label) const { return ImHashStr(label, 0, window_->ID); }

  testing::PanelGuiContext gui_{1600.0F, 900.0F};
  bool open_ = true;
  AboutUpdateInfo info_;
  ImGuiWindow* window_ = nullptr;
};

TEST_F(AboutDialogTest, OpensCentredAt520By520AndCloseClearsTheRequest) {
  info_.open_request = true;
  gui_.frame([this] { draw(); });
  gui_.frame([this] { draw(); });
  ASSERT_NE(window_, nullptr);
  EXPECT_FLOAT_EQ(window_->Size.x, 520.0F);
  EXPECT_FLOAT_EQ(window_->Size.y, 520.0F);
  // Centring gives (1600 - 520) / 2 = 540 across and (900 - 520) / 2 = 190 down.
  EXPECT_FLOAT_EQ(window_->Pos.x, (1600.0F - 520.0F) / 2.0F);
  EXPECT_FLOAT_EQ(window_->Pos.y, (900.0F - 520.0F) / 2.0F);
  EXPECT_TRUE(info_.open_request);
  // ImGui works out WantCaptureKeyboard at the start of a frame from the state left by the one
  // before, hence another frame before it is read.
  gui_.frame([this] { draw(); });
  EXPECT_TRUE(ImGui::GetIO().WantCaptureKeyboard) << "Escape stays away from the canvas";

  // The probe column lies 20 pixels inside the right edge, at 540 + 520 - 20 = 1040, and the
  // search spans the full window height.
  const float right = window_->Pos.x + window_->Size.x - 20.0F;
  const auto close = testing::find_hovered_item(gui_, id_in_window("Close"), right, window_->Pos.y,
                                                window_->Pos.y + 520.0F, [this] { draw(); });
  ASSERT_TRUE(close.has_value());
  testing::click_at(gui_, *close, [this] { draw(); });
  EXPECT_FALSE(open_);
  EXPECT_FALSE(info_.open_request);
}

TEST_F(AboutDialogTest, EscapeClosesTheFocusedDialog) {
  ImGuiIO& io = ImGui::GetIO();
  // KeysDown is indexed by the application's own key numbers; this entry tells ImGui that index 27
  // is Escape.
  io.KeyMap[ImGuiKey_Escape] = 27;
  gui_.frame([this] { draw(); });
  gui_.frame([this] { draw(); });
  ASSERT_TRUE(open_);
  io.KeysDown[27] = true;
  gui_.frame([this] { draw(); });
  io.KeysDown[27] = false;
  EXPECT_FALSE(open_);
}

TEST_F(AboutDialogTest, CheckNowWorksOnlyForAFinishedCheckWithACallback) {
  int checks = 0;
  info_.kind = AboutUpdateKind::up_to_date;
  info_.check_now = [&checks] { ++checks; };
  gui_.frame([this] { draw(); });
  const float left = window_->Pos.x + 16.0F;
  const auto button =
      testing::find_hovered_item(gui_, id_in_window("Check now"), left, window_->Pos.y,
                                 window_->Pos.y + 520.0F, [this] { draw(); });
  ASSERT_TRUE(button.has_value());

  struct Case {
    AboutUpdateKind kind;
    bool callback;
    int checks;
  };
  using K = AboutUpdateKind;
  // The finished state up_to_date appears with and without a callback, so those two rows differ in
  // nothing else: one click counts 1, the other 0. A failed check can be started again.
  const std::vector<Case> cases = {{K::disabled, true, 0},   {K::checking, true, 0},
                                   {K::up_to_date, true, 1}, {K::available, false, 0},
                                   {K::failed, true, 1},     {K::up_to_date, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(int(c.kind)) + (c.callback ? " with" : " without"));
    checks = 0;
    info_.kind = c.kind;
    info_.latest_version.clear();
    // The lambda is wrapped because it and nullptr share no type for the conditional. The null
    // case leaves an empty std::function, which would throw if the click reached it.
    info_.check_now = c.callback ? std::function<void()>([&checks] { ++checks; }) : nullptr;
    // Parks the pointer in the corner for a frame so that hover left from the previous case is
    // gone before the next click. The button's position was found once and is reused for the whole
    // table.
    gui_.set_mouse(0.0F, 0.0F);
    gui_.frame([this] { draw(); });
    testing::click_at(gui_, *button, [this] { draw(); });
    EXPECT_EQ(checks, c.checks);
  }
}

TEST_F(AboutDialogTest, EmailHandsTheLauncherTheContactsMailtoAddress) {
  RecordedLaunches recorded;
  info_.open_url = [&recorded](std::string_view url) { recorded.service.open(url); };
  gui_.frame([this] { draw(); });
  const std::string contact = "Contact: " + std::string(app_identity().developer_contact);
  // Places the probe 6 pixels into the button that follows the contact text: window padding, text
  // width, item spacing, then 6.
  const float x = window_->Pos.x + window_->WindowPadding.x +
                  ImGui::CalcTextSize(contact.c_str()).x + ImGui::GetStyle().ItemSpacing.x + 6.0F;
  const auto email =
      testing::find_hovered_item(gui_, id_in_window("Email##about_contact"), x, window_->Pos.y,
                                 window_->Pos.y + 520.0F, [this] { draw(); });
  ASSERT_TRUE(email.has_value());
  testing::click_at(gui_, *email, [this] { draw(); });
  EXPECT_EQ(recorded.launches,
            (std::vector<std::vector<std::string>>{
                {"xdg-open", "mailto:" + std::string(app_identity().developer_contact)}}));
}

TEST(UpdateBanner, TextsByKindAndTheModuleRecordsKinds) {
  UpdateBannerState state;
  state.version = "1.2.0";
  state.installer_path = "/tmp/updates/setup.bin";
  const std::vector<std::pair<std::int32_t, std::string>> texts = {
      {0, "Lumaro Studio 1.2.0 is available."},
      {1, "Downloading Lumaro Studio 1.2.0..."},
      {2, "Verifying Lumaro Studio 1.2.0..."},
      {3, "Lumaro Studio 1.2.0 is downloaded and verified: /tmp/updates/setup.bin"},
      {4, ""},
  };
  for (const auto& [kind, text] : texts) {
    state.kind = static_cast<UpdateBannerState::Kind>(kind);
    EXPECT_EQ(update_banner_text(state), text);
  }

  kv::update::StatusDownloading downloading;
  downloading.version = kv::update::SemVer{1, 2, 0};
  // The download turns into the verifying kind at a fraction of exactly 1; 0.999 still counts as
  // downloading.
  for (const auto& [fraction, kind] :
       std::vector<std::pair<float, std::int32_t>>{{0.5F, 1}, {0.999F, 1}, {1.0F, 2}}) {
    downloading.fraction = fraction;
    const UpdateBannerState from =
        update_banner_state_from(kv::update::make_banner_model(downloading, "", nullptr, nullptr));
    EXPECT_TRUE(from.visible);
    EXPECT_EQ(from.kind, static_cast<UpdateBannerState::Kind>(kind)) << fraction;
  }
  // The installer path decides here: with one given, the banner is visible and ready although the
  // status itself says up to date.
  const UpdateBannerState ready = update_banner_state_from(
      kv::update::make_banner_model(kv::update::StatusUpToDate{}, "", nullptr, nullptr),
      "/tmp/updates/setup.bin");
  EXPECT_TRUE(ready.visible);
  EXPECT_EQ(ready.kind, UpdateBannerState::Kind::ready);
}

TEST(UpdateBanner, HeightFollowsVisibilityAlphaCombinesAndDismissPassesTheVersion) {
  testing::PanelGuiContext gui(1280.0F, 720.0F);
  std::vector<std::string> dismissed;
  UpdateBannerState state;
  state.visible = true;
  state.version = "1.2.0";
  state.on_dismiss = [&dismissed](std::string v) { dismissed.push_back(std::move(v)); };
  float visibility = 0.5F;
  // Captures by reference, so later changes to visibility reach the banner through this same
  // lambda.
  const auto draw = [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5F);
    draw_update_banner(state, visibility);
    ImGui::PopStyleVar();
  };
  gui.frame(draw);
  ImGuiWindow* banner = ImGui::FindWindowByName("##kv_update_banner");
  ASSERT_NE(banner, nullptr);
  // Window sizes are whole pixels.
  EXPECT_FLOAT_EQ(banner->Size.y, std::floor(ImGui::GetFrameHeightWithSpacing() * 0.5F));
  EXPECT_FLOAT_EQ(banner->Pos.y, ImGui::GetFrameHeight());
  EXPECT_FLOAT_EQ(banner->Size.x, 1280.0F);
  // The background, 64 of 255, under the chrome's 0.5 and the banner's own 0.5.
  const auto colours = testing::vertex_colours(*banner->DrawList);
  // 64 x 0.5 x 0.5 = 16. A banner that replaced the surrounding alpha instead of multiplying it
  // would draw 32.
  EXPECT_NE(std::find(colours.begin(), colours.end(), IM_COL32(255, 177, 59, 16)), colours.end());

  visibility = 1.0F;
  gui.frame(draw);
  const float y = banner->Pos.y + banner->Size.y / 2.0F;
  std::optional<ImVec2> dismiss;
  const ImGuiID id = ImHashStr("x##kv_update_dismiss", 0, banner->ID);
  // Hover is decided while items are submitted, so each 4-pixel step needs its own frame. The
  // sweep stops at the first hit.
  for (float x = 0.0F; x < 1280.0F && !dismiss; x += 4.0F) {
    gui.set_mouse(x, y);
    gui.frame(draw);
    if (GImGui->HoveredId == id) dismiss = ImVec2(x, y);
  }
  ASSERT_TRUE(dismiss.has_value());
  testing::click_at(gui, *dismiss, draw);
  EXPECT_EQ(dismissed, (std::vector<std::string>{"1.2.0"}));

  visibility = 0.01F;
  gui.frame(draw);
  // ImGui clears Active at the start of a frame and sets it again in Begin, so false means the
  // banner was not submitted at all. The window object itself outlives that frame.
  EXPECT_FALSE(banner->Active);
}

}  // namespace
}  // namespace kv::editor
