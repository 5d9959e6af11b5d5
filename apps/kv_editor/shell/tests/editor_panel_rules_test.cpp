// The panel registry and the rules that decide which docked panels show.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/editor_panel_state.h"
#include "shell/panel_registry.h"
#include "view_models/contextual_view_model.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using ui::DisplayDensity;

// Stands in for a real panel and counts destructions through a pointer, which shows when a panel
// is freed. The counter is borrowed and has to outlive each panel, so the tests declare it before
// the registry or the panel.
class CountedPanel final : public ui::IPanel {
 public:
  CountedPanel(std::string id, std::string title, int* destroyed)
      : id_(std::move(id)), title_(std::move(title)), destroyed_(destroyed) {}
  ~CountedPanel() override { ++*destroyed_; }
  std::string_view id() const override { return id_; }
  std::string_view title() const override { return title_; }
  std::string_view icon() const override { return {}; }
  void draw_header() override {}
  void draw_body() override {}
  bool is_visible() const override { return true; }
  int window_flags() const override { return 0; }
  int body_flags() const override { return 0; }
  float min_width() const override { return 0.0F; }

  // Public so that a test can change the id and title of a live panel. id() and title() return
  // views into these strings, so a view taken earlier must not be used after a change.
  std::string id_;
  std::string title_;

 private:
  int* destroyed_;
};

// add() returns the panel it displaced and null when there was none; a null panel is turned away
// and leaves no entry in the order.
TEST(PanelRegistry, ReAddingAnIdKeepsItsPlaceAndHandsBackTheOldPanel) {
  int destroyed = 0;
  PanelRegistry registry;
  EXPECT_EQ(registry.add(nullptr), nullptr);
  EXPECT_EQ(registry.add(std::make_unique<CountedPanel>("left", "Left", &destroyed)), nullptr);
  EXPECT_EQ(registry.add(std::make_unique<CountedPanel>("right", "Right", &destroyed)), nullptr);
  auto old = registry.add(std::make_unique<CountedPanel>("left", "New Left", &destroyed));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->title(), "Left");
  // A count of 1 after this means that just the old panel is gone and its replacement lives on in
  // the registry.
  old.reset();
  EXPECT_EQ(destroyed, 1);
  // The replacement takes over the first place instead of being appended, and "left" is listed
  // once.
  EXPECT_EQ(registry.order(), (std::vector<std::string>{"left", "right"}));
  ASSERT_NE(registry.find("left"), nullptr);
  EXPECT_EQ(registry.find("left")->title(), "New Left");
  EXPECT_EQ(registry.find("middle"), nullptr);
}

// The label is the title, "##" and the id. ImGui hides everything from "##" on, so the user sees
// the title alone. The label is asked for again after each change because a cached copy would go
// stale.
TEST(PanelWindowLabel, FollowsTheTitleAndTheId) {
  int destroyed = 0;
  CountedPanel panel("contextual", "Inspector", &destroyed);
  EXPECT_EQ(panel.window_label(), "Inspector##contextual");
  panel.title_ = "Scan Data";
  EXPECT_EQ(panel.window_label(), "Scan Data##contextual");
  panel.id_ = "right";
  EXPECT_EQ(panel.window_label(), "Scan Data##right");
}

TEST(LeftPaneRules, VisibilityByViewDensityAndWorkspace) {
  using V = LeftPaneView;
  const DisplayDensity E = DisplayDensity::essential;
  const DisplayDensity S = DisplayDensity::standard;
  const DisplayDensity A = DisplayDensity::advanced;
  struct Case {
    V view;
    DisplayDensity density;
    ModeId mode;
    bool visible;
  };
  // Transformers needs the advanced density, as its rows for all three show. The simulation and
  // connection panes are tied to their workspace instead: they show at essential there and stay
  // hidden elsewhere, as connection does in Proxy. Scene, player, settings and the data recorder
  // show at essential in Replay.
  const Case cases[] = {
      {V::none, A, ModeId::Simulation, false},
      {V::transformers, E, ModeId::Replay, false},
      {V::player, E, ModeId::Replay, true},
      {V::scene, E, ModeId::Replay, true},
      {V::settings, E, ModeId::Replay, true},
      {V::data_recorder, E, ModeId::Replay, true},
      {V::data_recorder, S, ModeId::Gateway, true},
      {V::transformers, S, ModeId::Simulation, false},
      {V::transformers, A, ModeId::Simulation, true},
      {V::simulation, E, ModeId::Simulation, true},
      {V::simulation, E, ModeId::Replay, false},
      {V::connection, E, ModeId::Gateway, true},
      {V::connection, S, ModeId::Proxy, false},
      {V::proxy_connection, E, ModeId::Proxy, true},
      {V::server, S, ModeId::Simulation, false},
      {V::io_console, A, ModeId::Proxy, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(left_pane_visible(c.view, c.density, c.mode), c.visible)
        << static_cast<int>(c.view) << " density " << static_cast<int>(c.density) << " mode "
        << static_cast<int>(c.mode);
  }
}

TEST(LeftPaneRules, HeadersAndTheToggle) {
  // View none has no header at all, while the unknown view 12 has one with empty texts, so a
  // caller must tell the two apart.
  EXPECT_FALSE(left_pane_header(LeftPaneView::none));
  struct Case {
    int view;
    const char* title;
    const char* icon;
  };
  const Case cases[] = {
      {1, "Scene", "\xEE\xA5\xBA"},         {2, "Simulation Settings", "\xEF\x81\x8E"},
      {3, "Transformers", "\xEE\x90\xA9"},  {4, "Player", "\xEE\x80\xB7"},
      {5, "Connection", "\xEE\x94\x9E"},    {6, "Connection", "\xEE\xA4\x95"},
      {7, "Raw Recorder", "\xEE\xA1\xB3"},  {8, "ZEVA Server", "\xEE\xA1\xB5"},
      {9, "Data Recorder", "\xEE\x81\xA1"}, {10, "Settings", "\xEE\xA2\xB8"},
      {11, "IO Console", "\xEE\xA2\x90"},   {12, "", ""},
  };
  for (const auto& c : cases) {
    const auto header = left_pane_header(static_cast<LeftPaneView>(c.view));
    ASSERT_TRUE(header) << c.view;
    EXPECT_STREQ(header->title, c.title) << c.view;
    EXPECT_STREQ(header->icon, c.icon) << c.view;
  }

  // An open pane toggles to none. The closed view is not an input of the rule, so toggling from
  // none opens the pane that belongs to the workspace.
  EXPECT_EQ(toggled_left_pane_view(LeftPaneView::scene, ModeId::Replay), LeftPaneView::none);
  EXPECT_EQ(toggled_left_pane_view(LeftPaneView::none, ModeId::Replay), LeftPaneView::player);
  EXPECT_EQ(toggled_left_pane_view(LeftPaneView::none, ModeId::Gateway), LeftPaneView::connection);
  EXPECT_EQ(toggled_left_pane_view(LeftPaneView::none, ModeId::Proxy),
            LeftPaneView::proxy_connection);
  EXPECT_EQ(toggled_left_pane_view(LeftPaneView::none, ModeId::Simulation),
            LeftPaneView::simulation);
}

TEST(ContextualRules, TabsEachWorkspaceAndDensityAllow) {
  // Rows: tabs 0..9; columns: essential, standard, advanced, then an unknown density.
  const char* const simulation[] = {"yyyy", "nnnn", "nnnn", "yyyy", "nyyn",
                                    "nnyn", "nyyn", "nyyn", "nyyn", "nnnn"};
  const char* const replay[] = {"yyyy", "nnnn", "nnyn", "yyyy", "nyyn",
                                "nnyn", "nyyn", "nnnn", "nyyn", "nnnn"};
  const char* const gateway[] = {"yyyy", "nyyn", "nnnn", "yyyy", "nyyn",
                                 "nnyn", "nyyn", "nyyn", "nyyn", "nnnn"};
  const char* const proxy[] = {"yyyy", "nnnn", "nnnn", "yyny", "nyyn",
                               "nnnn", "nyyn", "nyyn", "nynn", "nnyn"};
  // Each workspace points at ten strings, one per tab, and rows[tab][d] picks one character. The
  // loops below run to tab 9 and density 3, so a table needs all ten rows of four characters.
  const struct {
    ModeId mode;
    const char* const* rows;
  } workspaces[] = {{ModeId::Simulation, simulation},
                    {ModeId::Replay, replay},
                    {ModeId::Gateway, gateway},
                    {ModeId::Proxy, proxy}};
  for (const auto& w : workspaces) {
    for (int tab = 0; tab <= 9; ++tab) {
      for (int d = 0; d < 4; ++d) {
        const auto density = static_cast<DisplayDensity>(d);
        // In Proxy, tab 3 reads "yyny": gone at advanced, yet allowed again at the unknown
        // density, where just tabs 0 and 3 pass in every workspace.
        const bool expected = w.rows[tab][d] == 'y';
        EXPECT_EQ(is_contextual_tab_allowed(density, static_cast<ContextualTab>(tab), w.mode),
                  expected)
            << "mode " << static_cast<int>(w.mode) << " tab " << tab << " density " << d;
      }
    }
  }

  struct Coercion {
    ContextualTab tab;
    DisplayDensity density;
    ModeId mode;
    ContextualTab result;
  };
  const Coercion coercions[] = {
      {ContextualTab::step_stats, DisplayDensity::essential, ModeId::Simulation,
       ContextualTab::inspector},
      {ContextualTab::inspector, DisplayDensity::advanced, ModeId::Proxy, ContextualTab::scan_data},
      {ContextualTab::replay, DisplayDensity::standard, ModeId::Replay, ContextualTab::inspector},
      {ContextualTab::none, DisplayDensity::essential, ModeId::Proxy, ContextualTab::none},
      {ContextualTab::scan_data, DisplayDensity::standard, ModeId::Gateway,
       ContextualTab::scan_data},
  };
  // An allowed tab comes back unchanged, as scan data does in Gateway. A forbidden one gives way
  // to the inspector, and where the inspector is itself forbidden, in Proxy at advanced, to scan
  // data.
  for (const auto& c : coercions) {
    EXPECT_EQ(coerce_contextual_tab(c.tab, c.density, c.mode), c.result) << static_cast<int>(c.tab);
  }
  EXPECT_STREQ(contextual_tab_label(ContextualTab::proxy_log), "Log");
  EXPECT_STREQ(contextual_tab_icon(ContextualTab::timing), "\xEE\xA4\xA2");
  EXPECT_STREQ(contextual_tab_label(ContextualTab::none), "");
}

// All three conditions must hold: the build allows it, the density is standard or advanced, and
// the workspace is Simulation. Each hidden row breaks just one of them; the last has no workspace
// at all.
TEST(AnimationPanelRule, OnlyInTheSimulationBelowEssentialWhenTheBuildAllows) {
  struct Case {
    bool allowed;
    DisplayDensity density;
    std::optional<ModeId> mode;
    bool visible;
  };
  const Case cases[] = {
      {true, DisplayDensity::standard, ModeId::Simulation, true},
      {true, DisplayDensity::advanced, ModeId::Simulation, true},
      {true, DisplayDensity::essential, ModeId::Simulation, false},
      {true, DisplayDensity::advanced, ModeId::Replay, false},
      {true, DisplayDensity::advanced, ModeId::Gateway, false},
      {true, DisplayDensity::advanced, ModeId::Proxy, false},
      {false, DisplayDensity::advanced, ModeId::Simulation, false},
      {true, DisplayDensity::advanced, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(animation_panel_visible(c.allowed, c.density, c.mode), c.visible);
  }
}

}  // namespace
}  // namespace kv::editor
