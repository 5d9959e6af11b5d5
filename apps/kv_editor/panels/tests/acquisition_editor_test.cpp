// The Acquisition section: which choices a support mask rules out and why, what a mode change
// sends before and while streaming, and the window inputs' bounds, range check and Apply.

#include "panels/acquisition_editor.h"

#include <gtest/gtest.h>

#include "panels/tests/connection_panel_doubles.h"
#include "ui/tests/panel_test_gui.h"
#include "view_models/connection_view_model.h"

namespace kv::editor {
namespace {

using testing::OneFrameStream;
using testing::PanelGateway;
using testing::PanelTestGui;
using Mode = kv::devices::GatewayScanMode;

// A choice is ruled out only when none of the accepted commands offers it. With 0x0020 just ME is
// left, which rules out two choices at once, while 0x0030 adds MD and brings one of them back. A
// mask of zero rules out nothing, because it means that no answers are known yet.
TEST(UnsupportedAcquisitionTest, MasksRuleOutTheChoicesNoAcceptedCommandServes) {
  struct Case {
    std::uint16_t mask;
    UnsupportedAcquisition expected;
  };
  const Case cases[] = {
      {0x0000, {false, false, false, false}},  // nothing known
      {0x0FF0, {false, false, false, false}},  // MD ME ND NE GF GG MF MG
      {0x0030, {false, true, false, false}},   // MD ME
      {0x0050, {false, false, false, true}},   // MD ND
      {0x00C0, {true, false, false, false}},   // ND NE
      {0x0020, {false, true, true, false}},    // ME
  };
  for (const auto& c : cases) {
    const auto u = unsupported_acquisition(c.mask);
    // The mask is printed in decimal on failure, so 0x0050 appears as 80.
    EXPECT_EQ(u.single_echo, c.expected.single_echo) << c.mask;
    EXPECT_EQ(u.multi_echo, c.expected.multi_echo) << c.mask;
    EXPECT_EQ(u.distance_only, c.expected.distance_only) << c.mask;
    EXPECT_EQ(u.with_intensity, c.expected.with_intensity) << c.mask;
  }
}

class AcquisitionEditorTest : public ::testing::Test {
 protected:
  void draw_modes(std::uint16_t mask, bool streaming) {
    // The body stays installed and runs again in later frames, after this helper has returned, so
    // mask and streaming are captured by value. The mode itself is read from the view model in
    // each of those frames.
    gui.set_body(
        [this, mask, streaming] { draw_acquisition_mode_inputs(vm.mode, mask, vm, streaming); });
    gui.frame();
  }
  void draw_window(bool apply) {
    gui.set_body([this, apply] { draw_acquisition_window_inputs(vm, apply); });
    gui.frame();
  }
  // Rests the pointer on a label long enough for its tooltip.
  void rest_on(const char* label) {
    const auto at = gui.find(label);
    // A failed ASSERT leaves this helper but not the calling test, which carries on with its next
    // line.
    ASSERT_TRUE(at.has_value()) << label << "\n" << gui.text();
    gui.hover(*at, 20);
  }

  PanelGateway gateway;
  OneFrameStream scans;
  // Built from the gateway and the scan stream, so it has to be declared after both. The GUI comes
  // last and is destroyed first, while what its body draws still exists.
  ConnectionViewModel vm{gateway, scans};
  PanelTestGui gui;
};

TEST_F(AcquisitionEditorTest, AnUnsupportedEchoIsDisabledAndSaysWhyEvenWhileDisabled) {
  // In these initializers the second number is the echo choice, the third the data choice and the
  // fourth the I/O mode, as the later tests show by changing them one at a time.
  vm.mode = Mode{1, 0, 0, 0};
  draw_modes(0x0030, true);
  rest_on("Multi-echo");
  EXPECT_TRUE(
      gui.shows("Sensor returned 0E for every multi-echo mode \xE2\x80\x94 not supported "
                "by this firmware."))
      << gui.text();
  // A true result means that the label was found and pressed, not that the press did anything. The
  // two checks after it prove that the disabled option sent nothing and left the mode alone.
  ASSERT_TRUE(gui.click("Multi-echo"));
  EXPECT_TRUE(gateway.modes.empty());
  EXPECT_EQ(vm.mode.multi_echo, 0);
}

TEST_F(AcquisitionEditorTest, AnUnsupportedDataChoiceShowsItsTooltip) {
  vm.mode = Mode{1, 0, 0, 0};
  draw_modes(0x0050, true);
  rest_on("Distance + I");
  EXPECT_TRUE(gui.shows("Sensor returned 0E for every distance+intensity mode")) << gui.text();
  ASSERT_TRUE(gui.click("Distance + I"));
  EXPECT_TRUE(gateway.modes.empty());
}

TEST_F(AcquisitionEditorTest, TurningIoOnLocksSingleEchoAndOffAgainKeepsIt) {
  vm.mode = Mode{1, 1, 1, 0};
  // A mask of zero rules nothing out, so the lock on the echo row can only come from the I/O mode.
  draw_modes(0, true);
  ASSERT_TRUE(gui.click("I/O acquisition mode"));
  // One press changes two fields, multi-echo from 1 to 0 and I/O from 0 to 1, and they go out as a
  // single mode.
  EXPECT_EQ(vm.mode, (Mode{1, 0, 1, 1}));
  ASSERT_EQ(gateway.modes.size(), 1U);
  EXPECT_EQ(gateway.modes[0], (Mode{1, 0, 1, 1}));

  // The echo row is disabled now: pressing Multi-echo does nothing.
  ASSERT_TRUE(gui.click("Multi-echo"));
  EXPECT_EQ(vm.mode.multi_echo, 0);
  rest_on("Multi-echo");
  EXPECT_TRUE(gui.shows("Locked to Single \xE2\x80\x94 ZEVA has no multi-echo I/O variant."))
      << gui.text();

  ASSERT_TRUE(gui.click("I/O acquisition mode"));
  // Only the I/O field returns to 0; the earlier multi-echo choice is not restored. The count of
  // two sends also shows that the press on the locked row sent none.
  EXPECT_EQ(vm.mode, (Mode{1, 0, 1, 0}));
  EXPECT_EQ(gateway.modes.size(), 2U);
}

TEST_F(AcquisitionEditorTest, BeforeConnectingChoicesOnlyChangeTheViewModel) {
  vm.mode = Mode{0, 0, 0, 0};
  // Without streaming, the choices gather in the view model, and they neither send a mode nor
  // start a connection.
  draw_modes(0, false);
  ASSERT_TRUE(gui.click("Multi-echo"));
  ASSERT_TRUE(gui.click("Distance + I"));
  EXPECT_EQ(vm.mode, (Mode{0, 1, 1, 0}));
  EXPECT_TRUE(gateway.modes.empty());
  EXPECT_TRUE(gateway.connects.empty());
}

TEST_F(AcquisitionEditorTest, PressingTheSelectedOptionOrATriggerSendsNothing) {
  vm.mode = Mode{1, 0, 0, 0};
  draw_modes(0x0FFF, true);
  for (const char* label : {"Single echo", "Distance", "Continuous", "Handshake"}) {
    ASSERT_TRUE(gui.click(label)) << label;
  }
  EXPECT_TRUE(gateway.modes.empty());
  EXPECT_EQ(vm.mode, (Mode{1, 0, 0, 0}));
  // A control step: the same setup does send once a different option is pressed, so the silence
  // before it was not a dead gateway.
  ASSERT_TRUE(gui.click("Multi-echo"));
  ASSERT_EQ(gateway.modes.size(), 1U);
  EXPECT_EQ(gateway.modes[0], (Mode{1, 1, 0, 0}));
}

TEST_F(AcquisitionEditorTest, TypedWindowValuesRespectOnlyTheLowerBounds) {
  struct Case {
    const char* label;
    const char* typed;
    std::int32_t kv::devices::GatewayScanWindow::*field;
    std::int32_t stored;
  };
  // -5 is raised to 0 and a grouping of 0 to 1, while 5000 is stored as typed because there is no
  // upper limit at this point.
  const Case cases[] = {
      // The widest label sets the column and is cut to fit beside the label spacing.
      {"Start st", "-5", &kv::devices::GatewayScanWindow::start_step, 0},
      {"Grouping", "0", &kv::devices::GatewayScanWindow::cluster, 1},
      {"End step", "5000", &kv::devices::GatewayScanWindow::end_step, 5000},
      {"Scan skip", "3", &kv::devices::GatewayScanWindow::skip, 3},
  };
  draw_window(true);
  for (const auto& c : cases) {
    // Reset for each row so that every entry has to raise the flag by itself.
    vm.window_user_edited = false;
    ASSERT_TRUE(gui.type_into(c.label, c.typed, 100.0F)) << gui.text();
    EXPECT_EQ(vm.window.*c.field, c.stored) << c.label;
    EXPECT_TRUE(vm.window_user_edited) << c.label;
  }
  // Typing changes the view model alone, even with the Apply button drawn; sending is left to the
  // button.
  EXPECT_TRUE(gateway.windows.empty());
}

TEST_F(AcquisitionEditorTest, ApplyWaitsForAPendingValidWindowAndSendsItOnce) {
  // Pending means that the window differs from the last applied one, so equal values start the
  // test with nothing to send.
  vm.applied_window = vm.window = {0, 1080, 1, 0};
  draw_window(true);
  rest_on("Apply");
  EXPECT_TRUE(gui.shows("No pending changes.")) << gui.text();

  // 100 past 50 is a pending change but an invalid range, so the press below must be ignored.
  vm.window.start_step = 100;
  vm.window.end_step = 50;
  gui.frame();
  EXPECT_TRUE(gui.shows("Start step is past end step \xE2\x80\x94 fix the range before applying."));
  ASSERT_TRUE(gui.click("Apply"));
  EXPECT_TRUE(gateway.windows.empty());

  // An end of 0 passes here; the link refuses such a window later.
  vm.window.end_step = 0;
  gui.frame();
  EXPECT_FALSE(gui.shows("Start step is past end step"));
  ASSERT_TRUE(gui.click("Apply"));
  ASSERT_EQ(gateway.windows.size(), 1U);
  EXPECT_EQ(gateway.windows[0], (kv::devices::GatewayScanWindow{100, 0, 1, 0}));
  // A successful Apply makes the two windows equal again. That is what stops the second press from
  // sending a duplicate.
  EXPECT_EQ(vm.applied_window, vm.window);
  ASSERT_TRUE(gui.click("Apply"));
  EXPECT_EQ(gateway.windows.size(), 1U);
  rest_on("Apply");
  EXPECT_TRUE(gui.shows("No pending changes."));
}

TEST_F(AcquisitionEditorTest, WithoutTheApplyButtonOnlyTheRangeCheckShows) {
  vm.window = {100, 50, 1, 0};
  draw_window(false);
  // The text is matched in part, so this holds without the rest of the message about applying.
  EXPECT_TRUE(gui.shows("Start step is past end step"));
  EXPECT_FALSE(gui.shows("Apply"));
}

}  // namespace
}  // namespace kv::editor
