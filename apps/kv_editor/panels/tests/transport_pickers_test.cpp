#include "panels/transport_pickers.h"

#include <gtest/gtest.h>

#include "panels/start_card.h"
#include "panels/tests/panel_gui_driver.h"

namespace kv::editor {
namespace {

using kv::network::TransportKind;
using testing::PanelGuiDriver;

TEST(TransportSelector, SegmentsNeverShrinkBelowEightyPixels) {
  EXPECT_EQ(ui::transport_segment_width(100.0F, 8.0F), 80.0F);
  EXPECT_EQ(ui::transport_segment_width(400.0F, 8.0F), 196.0F);
}

TEST(TransportSelector, OnlyTheOtherSegmentChangesTheTransport) {
  PanelGuiDriver gui;
  TransportKind transport = TransportKind::Tcp;
  int changes = 0;
  ImVec2 network;
  ImVec2 serial;
  const auto body = [&] {
    if (ui::draw_transport_selector(transport)) ++changes;
  };
  gui.frame([&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    body();
    serial = ImGui::GetItemRectMin();
    network = ImVec2(at.x + 5.0F, at.y + 5.0F);
    serial = ImVec2(serial.x + 5.0F, serial.y + 5.0F);
  });
  gui.click(network, body);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(transport, TransportKind::Tcp);
  gui.click(serial, body);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(transport, TransportKind::Serial);
  gui.click(serial, body);
  EXPECT_EQ(changes, 1);
  gui.click(network, body);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(transport, TransportKind::Tcp);
}

// Opens a combo by clicking it at `combo`, then clicks its row `row_id` (an ID inside the
// popup) found by hovering down the popup.
bool pick_from_combo(PanelGuiDriver& gui, ImVec2 combo, const char* row_id,
                     const std::function<void()>& body) {
  gui.click(combo, body);
  gui.frame(body);  // the popup fits its size over its first frames
  gui.frame(body);
  const ImGuiWindow* popup = PanelGuiDriver::window("##Combo_00");
  if (popup == nullptr || !popup->Active) return false;
  const ImGuiID id = ImHashStr(row_id, 0, popup->ID);
  const ImVec2 at =
      gui.find_item(id, popup->Pos.x + 20.0F, popup->Pos.y, popup->Pos.y + popup->Size.y, body);
  if (at.x < 0.0F) return false;
  gui.click(at, body);
  return true;
}

TEST(BaudPicker, PreviewReadsAutoWhateverTheStoredRate) {
  bool on = true;
  bool off = false;
  EXPECT_EQ(ui::baud_picker_preview(57600, &on), "Auto");
  EXPECT_EQ(ui::baud_picker_preview(0, &on), "Auto");
  EXPECT_EQ(ui::baud_picker_preview(57600, &off), "57600");
  EXPECT_EQ(ui::baud_picker_preview(115200, nullptr), "115200");
}

TEST(BaudPicker, AutoShowsAsAutoAndAFixedRateTurnsItOff) {
  PanelGuiDriver gui;
  std::uint32_t rate = 57600;
  bool automatic = true;
  std::vector<bool> results;
  const auto body = [&] { results.push_back(ui::draw_baud_picker(rate, &automatic)); };
  const ImVec2 combo(20.0F, 15.0F);
  ASSERT_TRUE(pick_from_combo(gui, combo, "115200", body));
  EXPECT_FALSE(automatic);
  EXPECT_EQ(rate, 115200U);
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);

  // Picking the stored rate again changes nothing.
  results.clear();
  ASSERT_TRUE(pick_from_combo(gui, combo, "115200", body));
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 0);

  // Auto is a change when it was off, and leaves the stored rate alone.
  results.clear();
  ASSERT_TRUE(pick_from_combo(gui, combo, "Auto", body));
  EXPECT_TRUE(automatic);
  EXPECT_EQ(rate, 115200U);
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);

  // Leaving Auto for the rate already stored is still a change the caller must keep.
  results.clear();
  ASSERT_TRUE(pick_from_combo(gui, combo, "115200", body));
  EXPECT_FALSE(automatic);
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);
}

TEST(BaudPicker, WithoutAnAutoFlagOnlyRatesAreOffered) {
  PanelGuiDriver gui;
  std::uint32_t rate = 19200;
  bool changed = false;
  const auto body = [&] { changed = ui::draw_baud_picker(rate, nullptr) || changed; };
  EXPECT_FALSE(pick_from_combo(gui, ImVec2(20.0F, 15.0F), "Auto", body));
  gui.click(ImVec2(600.0F, 600.0F), body);  // close the popup
  ASSERT_TRUE(pick_from_combo(gui, ImVec2(20.0F, 15.0F), "750000", body));
  EXPECT_TRUE(changed);
  EXPECT_EQ(rate, 750000U);
}

TEST(SerialPortPicker, AVanishedPortStaysSelectedUntilAnotherIsPicked) {
  PanelGuiDriver gui;
  std::string port = "/dev/ttyACM7";
  const std::vector<SerialPortEntry> ports{{"/dev/ttyACM0", "Scanner"}, {"/dev/ttyUSB1", ""}};
  int picks = 0;
  const auto body = [&] {
    if (ui::draw_serial_port_picker(port, ports, {})) ++picks;
  };
  gui.click(ImVec2(20.0F, 15.0F), body);
  gui.frame(body);
  gui.frame(body);
  const ImGuiWindow* popup = PanelGuiDriver::window("##Combo_00");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->Active);
  // The gone port is listed first, disabled: clicking it picks nothing.
  const ImGuiID gone = ImHashStr("/dev/ttyACM7  \xE2\x80\x94  not attached", 0, popup->ID);
  const ImVec2 gone_at =
      gui.find_item(gone, popup->Pos.x + 20.0F, popup->Pos.y, popup->Pos.y + 30.0F, body);
  ASSERT_GE(gone_at.x, 0.0F);
  gui.click(gone_at, body);
  EXPECT_EQ(port, "/dev/ttyACM7");
  EXPECT_EQ(picks, 0);
  gui.click(ImVec2(600.0F, 600.0F), body);
  ASSERT_TRUE(pick_from_combo(gui, ImVec2(20.0F, 15.0F), "##sel_/dev/ttyUSB1", body));
  EXPECT_EQ(port, "/dev/ttyUSB1");
  EXPECT_EQ(picks, 1);
}

TEST(SerialPortPicker, RefreshRunsTheCallbackAndAnEmptyOneDoesNothing) {
  PanelGuiDriver gui;
  std::string port;
  int refreshes = 0;
  std::function<void()> refresh = [&] { ++refreshes; };
  ImVec2 button;
  const auto body = [&] {
    (void)ui::draw_serial_port_picker(port, {}, refresh);
    const ImVec2 min = ImGui::GetItemRectMin();
    button = ImVec2(min.x + 4.0F, min.y + 4.0F);
  };
  gui.frame(body);
  gui.click(button, body);
  EXPECT_EQ(refreshes, 1);
  refresh = nullptr;
  gui.click(button, body);  // must not throw or crash
  EXPECT_EQ(refreshes, 1);
  // The button sits at the pane's right edge.
  EXPECT_GT(button.x, 300.0F);
}

struct CardRig {
  PanelGuiDriver gui;
  ui::StartCard card;
  ui::StartCardResult result;
  ImVec2 group_min;
  ImVec2 group_max;

  std::function<void()> body() {
    return [this] {
      result = ui::draw_start_card(card);
      group_min = ImGui::GetItemRectMin();
      group_max = ImGui::GetItemRectMax();
    };
  }
};

TEST(StartCard, WidthIsCappedAndCentredInWidePanes) {
  const ui::StartCardPlacement wide = ui::start_card_placement(1000.0F);
  EXPECT_EQ(wide.width, 320.0F);
  EXPECT_EQ(wide.inset, 340.0F);
  const ui::StartCardPlacement narrow = ui::start_card_placement(200.0F);
  EXPECT_EQ(narrow.width, 200.0F);
  EXPECT_EQ(narrow.inset, 0.0F);

  CardRig rig;
  rig.gui.window_size = ImVec2(1016.0F, 600.0F);
  rig.card.title = "Open a recording to replay";
  rig.card.primary_label = "Open";
  rig.gui.frame(rig.body());
  EXPECT_FLOAT_EQ(rig.group_min.x, 8.0F + 340.0F);
  EXPECT_LE(rig.group_max.x, 8.0F + 340.0F + 320.0F + 0.5F);
}

// The ID of an item drawn by the card directly in its own scope.
ImGuiID card_item_id(const ui::StartCard& card, const char* label) {
  const void* key = &card;
  const ImGuiID card_scope = ImHashData(&key, sizeof key, PanelGuiDriver::panel()->ID);
  return ImHashStr(label, 0, card_scope);
}

TEST(StartCard, PrimaryButtonIsNeverWiderThanTheCardAndReportsItsPress) {
  CardRig rig;
  rig.gui.window_size = ImVec2(216.0F, 600.0F);  // 200 px of content
  rig.card.title = "Bridge";
  rig.card.primary_label =
      "A primary label much wider than a card of two hundred pixels could ever hold";
  bool pressed = false;
  const auto draw = rig.body();
  const auto body = [&] {
    draw();
    pressed = pressed || rig.result.primary_pressed;
  };
  rig.gui.frame(body);
  const ImGuiID button = card_item_id(rig.card, rig.card.primary_label);
  const ImVec2 at = rig.gui.find_item(button, 108.0F, 8.0F, 590.0F, body);
  ASSERT_GE(at.y, 0.0F);
  // Hovered from the card's left edge to its right edge, not beyond.
  for (const float x : {8.5F, 207.5F}) {
    rig.gui.move_mouse(ImVec2(x, at.y));
    rig.gui.frame(body);
    EXPECT_EQ(ImGui::GetCurrentContext()->HoveredId, button) << x;
  }
  EXPECT_FALSE(pressed);
  rig.gui.click(at, body);
  EXPECT_TRUE(pressed);
}

TEST(StartCard, DisabledPrimaryIgnoresClicksAndOptionsReportTheirIndex) {
  CardRig rig;
  rig.gui.window_size = ImVec2(416.0F, 600.0F);
  const ui::StartCardOption options[] = {{"First", "Ctrl+1"}, {"Second", nullptr}};
  rig.card.title = "Start";
  rig.card.options = options;
  rig.card.option_count = 2;
  rig.card.primary_label = "Go";
  rig.card.primary_disabled = true;
  std::int32_t option = -1;
  bool pressed = false;
  const auto draw = rig.body();
  const auto body = [&] {
    draw();
    if (rig.result.clicked_option >= 0) option = rig.result.clicked_option;
    pressed = pressed || rig.result.primary_pressed;
  };
  rig.gui.frame(body);
  const ImGuiWindow* panel = PanelGuiDriver::panel();
  // Options live in ID scopes keyed by the card, then by their index.
  const void* key = &rig.card;
  const ImGuiID card_scope = ImHashData(&key, sizeof key, panel->ID);
  const int index = 1;
  const ImGuiID second = ImHashStr("Second", 0, ImHashData(&index, sizeof index, card_scope));
  const ImVec2 at = rig.gui.find_item(second, 8.0F + 40.0F + 20.0F, 8.0F, 590.0F, body);
  ASSERT_GE(at.x, 0.0F);
  rig.gui.click(at, body);
  EXPECT_EQ(option, 1);
  // A disabled button is never hovered, so look for it below the options by geometry.
  rig.gui.click(ImVec2(8.0F + 200.0F, rig.group_max.y - 6.0F), body);
  EXPECT_FALSE(pressed);
}

TEST(StartCard, FooterWrapsAtThePaneEdgeNotTheCard) {
  CardRig rig;
  rig.gui.window_size = ImVec2(1016.0F, 600.0F);
  rig.card.title = "Open a recording to replay";
  rig.card.primary_label = "Open";
  rig.card.footer = "Need a live sensor? Switch to Gateway.";
  rig.card.footer_hint = "Ctrl+3";
  rig.gui.frame(rig.body());
  const float tall = rig.group_max.y;
  // A footer longer than the card but shorter than the pane stays on one line.
  std::string long_footer(60, 'x');
  rig.card.footer = long_footer.c_str();
  rig.card.footer_hint = nullptr;
  rig.gui.frame(rig.body());
  EXPECT_GT(ImGui::CalcTextSize(long_footer.c_str()).x, 320.0F);
  EXPECT_FLOAT_EQ(rig.group_max.y, tall);
  // The group grows to the pane's right edge, beyond the card.
  EXPECT_GT(rig.group_max.x, 8.0F + 340.0F + 320.0F);
}

}  // namespace
}  // namespace kv::editor
