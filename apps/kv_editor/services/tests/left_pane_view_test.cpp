#include "services/left_pane_view.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using ui::DisplayDensity;

TEST(LeftPaneView, EachIconOpensItsPaneAndUnknownIconsOpenNone) {
  // Icon identifier -> pane value, 0 to 12.
  constexpr std::array<int, 13> kPane = {0, 2, 1, 11, 4, 5, 6, 7, 3, 8, 9, 10, 0};
  for (int icon = 0; icon <= 12; ++icon) {
    EXPECT_EQ(static_cast<int>(left_pane_for_icon(static_cast<IconStripId>(icon))), kPane[icon])
        << "icon " << icon;
  }
  EXPECT_EQ(left_pane_for_icon(static_cast<IconStripId>(-1)), LeftPaneView::none);
}

TEST(LeftPaneView, TheHighlightedIconIsTheOneThatOpensThePane) {
  for (int icon = 0; icon <= 11; ++icon) {
    const auto id = static_cast<IconStripId>(icon);
    EXPECT_EQ(icon_for_left_pane(left_pane_for_icon(id)), id) << "icon " << icon;
  }
  EXPECT_EQ(icon_for_left_pane(static_cast<LeftPaneView>(12)), IconStripId::none);
}

struct CoerceRow {
  int mode;
  int density;
  // The pane shown for each requested pane 0 (none) .. 11 (io_console).
  std::array<int, 12> shown;
};

TEST(LeftPaneView, EveryPaneAtEveryDensityInEveryWorkspace) {
  // Panes: none scene simulation transformers player connection proxy_connection raw_recorder
  //        server data_recorder settings io_console
  constexpr std::array<int, 12> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const CoerceRow rows[] = {
      // Simulation: its own pane is simulation (2).
      {0, 0, {0, 1, 2, 2, 2, 2, 2, 2, 2, 9, 10, 2}},
      {0, 1, {0, 1, 2, 2, 2, 2, 2, 2, 2, 9, 10, 2}},
      {0, 2, kAll},
      {0, 7, {0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 10, 2}},
      // Replay: player (4).
      {1, 0, {0, 1, 4, 4, 4, 4, 4, 4, 4, 9, 10, 4}},
      {1, 1, {0, 1, 4, 4, 4, 4, 4, 4, 4, 9, 10, 4}},
      {1, 2, kAll},
      {1, 7, {0, 1, 4, 4, 4, 4, 4, 4, 4, 4, 10, 4}},
      // Gateway: connection (5).
      {2, 0, {0, 1, 5, 5, 5, 5, 5, 5, 5, 9, 10, 5}},
      {2, 1, {0, 1, 5, 5, 5, 5, 5, 5, 5, 9, 10, 5}},
      {2, 2, kAll},
      {2, 7, {0, 1, 5, 5, 5, 5, 5, 5, 5, 5, 10, 5}},
      // Proxy: proxy connection (6).
      {3, 0, {0, 1, 6, 6, 6, 6, 6, 6, 6, 9, 10, 6}},
      {3, 1, {0, 1, 6, 6, 6, 6, 6, 6, 6, 9, 10, 6}},
      {3, 2, kAll},
      {3, 7, {0, 1, 6, 6, 6, 6, 6, 6, 6, 6, 10, 6}},
      // A mode the editor does not know falls back to the simulation pane.
      {9, 0, {0, 1, 2, 2, 2, 2, 2, 2, 2, 9, 10, 2}},
      {9, 2, kAll},
  };
  for (const auto& row : rows) {
    for (int pane = 0; pane < 12; ++pane) {
      const auto shown = coerce_left_pane_view(static_cast<LeftPaneView>(pane),
                                               static_cast<DisplayDensity>(row.density),
                                               static_cast<ModeId>(row.mode));
      EXPECT_EQ(static_cast<int>(shown), row.shown[static_cast<std::size_t>(pane)])
          << "mode " << row.mode << " density " << row.density << " pane " << pane;
    }
  }
}

}  // namespace
}  // namespace kv::editor
