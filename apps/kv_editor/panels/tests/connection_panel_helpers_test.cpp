/*
 * Checks the texts, colours and widths that the connection panels are built from, mostly by
 * calling the helpers directly and comparing results. Shortened texts are checked for their exact
 * byte length, and ends_on_code_point() confirms for two of them that no letter was split. The
 * last test needs a GUI frame, because it derives its expected widths from the current font.
 */
#include "panels/connection_panel_helpers.h"

#include <gtest/gtest.h>

#include "panels/panel_readouts.h"
#include "panels/tests/panel_gui_driver.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

// True when no byte sequence of `text` is cut short at its end.
bool ends_on_code_point(const std::string& text) {
  // Steps back over the continuation bytes (10xxxxxx) at the end, then compares their number with
  // what the lead byte before them calls for. "h\xC3" fails, as 0xC3 calls for one and none
  // follows; "h\xC3\xA9" passes.
  std::size_t at = text.size();
  std::size_t continuation = 0;
  while (at > 0 && (static_cast<unsigned char>(text[at - 1]) & 0xC0U) == 0x80U) {
    --at;
    ++continuation;
  }
  // No lead byte was found: fine for an empty text, but not for one made of continuation bytes
  // alone.
  if (at == 0) return continuation == 0;
  const auto lead = static_cast<unsigned char>(text[at - 1]);
  std::size_t expected = 0;
  if (lead >= 0xF0U) {
    expected = 3;
  } else if (lead >= 0xE0U) {
    expected = 2;
  } else if (lead >= 0xC0U) {
    expected = 1;
  }
  return continuation == expected;
}

TEST(ConnectionPanelHelpers, PhaseNamesCoverEveryByte) {
  const char* names[] = {"Disconnected", "Connecting",   "Handshaking",
                         "Streaming",    "Reconnecting", "Failed"};
  for (std::uint8_t phase = 0; phase < 6; ++phase) {
    EXPECT_STREQ(connection_phase_name(static_cast<kv::devices::GatewayPhase>(phase)),
                 names[phase]);
  }
  // Bytes past the last known phase must give a name too, not read beyond a table.
  EXPECT_STREQ(connection_phase_name(static_cast<kv::devices::GatewayPhase>(9)), "Unknown");
  EXPECT_STREQ(connection_phase_name(static_cast<kv::devices::GatewayPhase>(255)), "Unknown");
}

TEST(ConnectionPanelHelpers, LinkHealthColoursFollowThePalette) {
  const ui::ThemePalette& p = ui::dark_palette();
  // The palette is a global shared with other tests, so it is put back at the end. The checks in
  // between are EXPECTs, which do not leave the function early and skip that.
  const ui::ThemePalette* saved = ui::active_palette;
  ui::active_palette = &p;
  const struct {
    std::uint8_t health;
    std::uint32_t rgb;
  } cases[] = {{1, p.success}, {2, p.warning}, {3, p.danger}, {0, p.text_faint}, {7, p.text_faint}};
  for (const auto& c : cases) {
    const ImVec4 expected = ui::palette_color_to_float(c.rgb);
    const ImVec4 got = link_health_color(c.health);
    EXPECT_EQ(got.x, expected.x) << int{c.health};
    EXPECT_EQ(got.y, expected.y) << int{c.health};
    EXPECT_EQ(got.z, expected.z) << int{c.health};
    EXPECT_EQ(got.w, 1.0F);
  }
  ui::active_palette = saved;
}

TEST(ConnectionPanelHelpers, EndpointSummaryForEachTransport) {
  const struct {
    kv::network::TransportKind transport;
    const char* host;
    std::uint16_t port;
    const char* serial;
    std::uint32_t baud;
    // Matters only while the baud rate is 0: then true reads "Auto" and false reads "0". A known
    // rate such as 115200 is shown either way.
    bool automatic;
    const char* text;
  } cases[] = {
      {kv::network::TransportKind::Tcp, "192.168.0.10", 10940, "", 0, false, "192.168.0.10:10940"},
      {kv::network::TransportKind::Serial, "", 0, "/dev/ttyACM0", 115200, false,
       "/dev/ttyACM0 @ 115200"},
      {kv::network::TransportKind::Serial, "", 0, "", 0, true, "(unset) @ Auto"},
      {kv::network::TransportKind::Serial, "", 0, "", 115200, true, "(unset) @ 115200"},
      {kv::network::TransportKind::Serial, "", 0, "COM3", 0, false, "COM3 @ 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpoint_summary_text({c.transport, c.host, c.port, c.serial, c.baud, c.automatic}),
              c.text);
  }
}

TEST(ConnectionPanelHelpers, OutsideTextIsCutOnCodePointBoundaries) {
  // Two-byte letters after one ASCII one, so the 159-byte limit falls inside a letter.
  std::string host = "hh";
  // The text is 2 + 200 = 202 bytes. A limit of 159 leaves 157 for two-byte letters, so 78 fit
  // whole and the result is 2 + 156 = 158 bytes.
  for (int i = 0; i < 100; ++i) host += "\xC3\xA9";
  const std::string summary =
      endpoint_summary_text({kv::network::TransportKind::Tcp, host, 10940, "", 0, false});
  EXPECT_EQ(summary.size(), 158U);
  EXPECT_TRUE(ends_on_code_point(summary));

  std::string title = "ab";
  // The limit here is 127 bytes: after "AB" there is room for 125, which holds 62 whole letters,
  // giving 2 + 124 = 126.
  for (int i = 0; i < 80; ++i) title += "\xC3\xA9";  // é keeps its case
  const std::string cut = ui::section_title_text(title);
  EXPECT_EQ(cut.size(), 126U);
  EXPECT_EQ(cut.substr(0, 4), "AB\xC3\xA9");
  EXPECT_TRUE(ends_on_code_point(cut));
  EXPECT_EQ(ui::section_title_text("Mode · scan"), "MODE · SCAN");

  std::string value(126, 'v');
  value += "\xE2\x82\xAC";  // the euro sign straddles the 127th byte
  // The formatter takes a va_list, which only a variadic function can make, hence the inner lambda
  // with the C-style ellipsis.
  const std::string shown = [&] {
    return [](const char* fmt, ...) {
      va_list args;
      va_start(args, fmt);
      std::string text = ui::format_readout_value(fmt, args);
      va_end(args);
      return text;
    }("%s", value.c_str());
  }();
  EXPECT_EQ(shown, std::string(126, 'v'));
}

TEST(ConnectionPanelHelpers, LabelColumnAndEllipsisMeasureWithTheFont) {
  testing::PanelGuiDriver gui;
  gui.frame([] {
    const float a = ImGui::CalcTextSize("Host").x;
    const float b = ImGui::CalcTextSize("Baud rate").x;
    // The null label is skipped and the widest one decides. The next checks cover the bounds: 0.4
    // of the 100 available caps the column at 40, a minimum above the label's width wins, and with
    // no labels the minimum is all that remains.
    EXPECT_EQ(ui::label_column_width({"Host", nullptr, "Baud rate"}, 1000.0F, 10.0F, 0.4F), b);
    EXPECT_EQ(ui::label_column_width({"Host", "Baud rate"}, 100.0F, 10.0F, 0.4F), 40.0F);
    EXPECT_EQ(ui::label_column_width({"Host"}, 1000.0F, a + 20.0F, 0.4F), a + 20.0F);
    EXPECT_EQ(ui::label_column_width({}, 1000.0F, 12.0F, 0.4F), 12.0F);

    EXPECT_EQ(ui::fit_label_with_ellipsis("Host", 1000.0F), "Host");
    const std::string label = "Port name \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 long";
    // Room for exactly two of the four accented letters plus the ellipsis, so the cut has to fall
    // between letters and count the ellipsis in the width. With no room at all the ellipsis still
    // remains.
    const float room = ImGui::CalcTextSize("Port name \xC3\xA9\xC3\xA9\xE2\x80\xA6").x;
    EXPECT_EQ(ui::fit_label_with_ellipsis(label, room), "Port name \xC3\xA9\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(ui::fit_label_with_ellipsis(label, 0.0F), "\xE2\x80\xA6");
  });
}

}  // namespace
}  // namespace kv::editor
