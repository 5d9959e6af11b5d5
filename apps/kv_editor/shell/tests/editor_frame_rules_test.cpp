// The frame's rules: contextual tabs and strip per workspace and density, where a workspace
// switch leaves the panes, the chrome's fade, the frame-time ring and the palette's narrowing.

#include "shell/editor_frame_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/confirm_dialog.h"
#include "shell/editor_frame.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using ui::DisplayDensity;

constexpr DisplayDensity kEssential = DisplayDensity::essential;
constexpr DisplayDensity kStandard = DisplayDensity::standard;
constexpr DisplayDensity kAdvanced = DisplayDensity::advanced;

std::string allowed_tabs(DisplayDensity density, ModeId workspace) {
  std::string out;
  // The loop runs to 10, one past the last tab any workspace allows, so a rule that let an unknown
  // number through would add "10" to the text and fail.
  for (int tab = 0; tab <= 10; ++tab) {
    if (is_contextual_tab_allowed(density, static_cast<ContextualTab>(tab), workspace)) {
      out += std::to_string(tab);
    }
  }
  return out;
}

TEST(ContextualTabRule, AllowedTabsPerWorkspaceAndDensity) {
  struct Case {
    ModeId workspace;
    DisplayDensity density;
    const char* allowed;  // tab numbers 0..10 that pass
  };
  const Case cases[] = {
      {ModeId::Simulation, kEssential, "03"},     {ModeId::Simulation, kStandard, "034678"},
      {ModeId::Simulation, kAdvanced, "0345678"}, {ModeId::Replay, kEssential, "03"},
      {ModeId::Replay, kStandard, "03468"},       {ModeId::Replay, kAdvanced, "023456 8"},
      {ModeId::Gateway, kEssential, "03"},        {ModeId::Gateway, kStandard, "0134678"},
      {ModeId::Gateway, kAdvanced, "01345678"},   {ModeId::Proxy, kEssential, "03"},
      {ModeId::Proxy, kStandard, "034678"},       {ModeId::Proxy, kAdvanced, "04679"},
  };
  for (const auto& c : cases) {
    std::string expected = c.allowed;
    // Replay at the advanced density is written "023456 8" with a blank where tab 7 would stand;
    // the comparison needs it without, as "0234568".
    std::erase(expected, ' ');
    EXPECT_EQ(allowed_tabs(c.density, c.workspace), expected)
        << "workspace " << static_cast<int>(c.workspace) << " density "
        << static_cast<int>(c.density);
  }
}

TEST(ContextualTabRule, LabelsIconsAndCoercion) {
  EXPECT_STREQ(contextual_tab_label(ContextualTab::proxy_log), "Log");
  EXPECT_STREQ(contextual_tab_label(ContextualTab::live_sensor), "Live sensor");
  EXPECT_STREQ(contextual_tab_label(static_cast<ContextualTab>(10)), "");
  EXPECT_STREQ(contextual_tab_icon(ContextualTab::timing), "\xEE\xA4\xA2");
  EXPECT_STREQ(contextual_tab_icon(ContextualTab::none), "");

  // Step stats at the standard density falls back to the inspector; in the proxy workspace at
  // the advanced density the inspector gives way to scan data.
  EXPECT_EQ(coerce_contextual_tab(ContextualTab::step_stats, kStandard, ModeId::Simulation),
            ContextualTab::inspector);
  EXPECT_EQ(coerce_contextual_tab(ContextualTab::inspector, kAdvanced, ModeId::Proxy),
            ContextualTab::scan_data);
  EXPECT_EQ(coerce_contextual_tab(ContextualTab::none, kAdvanced, ModeId::Proxy),
            ContextualTab::none);
}

// Each entry as "tab+" (enabled) or "tab-", a badge marked with "*".
std::string strip_text(const std::vector<ContextualStripEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<int>(e.tab));
    out += e.enabled ? '+' : '-';
    if (e.badge) out += '*';
  }
  return out;
}

// The strip has its own order, with 5 after 7. A tab the density forbids can stay as a disabled
// entry, as in "4-" at the essential density, but Replay at advanced leaves 7 out altogether, and
// Proxy at advanced keeps just 4, 6, 7 and 9.
TEST(ContextualStrip, EntriesPerWorkspaceAndDensity) {
  struct Case {
    ModeId workspace;
    DisplayDensity density;
    ContextualStripBadges badges;
    const char* entries;
  };
  const ContextualStripBadges none{};
  // The three badges belong to tabs 1, 2 and 9. They mark an entry even while it is disabled, so
  // Gateway at standard shows "1+* 2-*", and they vanish with an entry the strip leaves out.
  const ContextualStripBadges all{true, true, true};
  const Case cases[] = {
      {ModeId::Simulation, kEssential, none, "1- 2- 3+ 4- 6- 7- 5- 8-"},
      {ModeId::Simulation, kStandard, none, "1- 2- 3+ 4+ 6+ 7+ 5- 8+"},
      {ModeId::Replay, kAdvanced, all, "1-* 2+* 3+ 4+ 6+ 5+ 8+"},
      {ModeId::Gateway, kStandard, all, "1+* 2-* 3+ 4+ 6+ 7+ 5- 8+"},
      {ModeId::Gateway, kEssential, none, "1- 2- 3+ 4- 6- 7- 5- 8-"},
      {ModeId::Proxy, kStandard, all, "1-* 2-* 3+ 4+ 6+ 7+ 5- 8+"},
      {ModeId::Proxy, kAdvanced, none, "4+ 6+ 7+ 9+"},
      {ModeId::Proxy, kAdvanced, all, "4+ 6+ 7+ 9+*"},
  };
  // Shared by all the cases, so each build has to replace what the last one left, as when the four
  // Proxy entries follow a strip of eight.
  std::vector<ContextualStripEntry> entries;
  for (const auto& c : cases) {
    build_contextual_strip(entries, c.density, c.workspace, c.badges);
    EXPECT_EQ(strip_text(entries), c.entries) << "workspace " << static_cast<int>(c.workspace)
                                              << " density " << static_cast<int>(c.density);
    for (const auto& e : entries) {
      EXPECT_STREQ(e.tooltip, contextual_tab_label(e.tab));
      EXPECT_STREQ(e.icon, contextual_tab_icon(e.tab));
    }
  }
  // A warm vector keeps its storage.
  entries.reserve(9);
  // Taken after reserve(), which may itself move the storage. With room for nine entries a refill
  // in place leaves the pointer alone; a newly built vector moved into its place would change it.
  const auto* storage = entries.data();
  build_contextual_strip(entries, kAdvanced, ModeId::Simulation, none);
  EXPECT_EQ(entries.data(), storage);
}

// The contextual tab depends on the density as well: Replay opens its replay tab at advanced but
// the inspector at standard, where that tab is not allowed. The icon, left pane and IO source
// follow from the workspace alone.
TEST(WorkspaceChange, TabIconAndIoSourcePerWorkspaceAndDensity) {
  struct Case {
    ModeId workspace;
    DisplayDensity density;
    ContextualTab tab;
    IconStripId icon;
    LeftPaneView pane;
    IoSource io;
  };
  const Case cases[] = {
      {ModeId::Simulation, kAdvanced, ContextualTab::inspector, IconStripId::simulation,
       LeftPaneView::simulation, IoSource::console},
      {ModeId::Replay, kAdvanced, ContextualTab::replay, IconStripId::player, LeftPaneView::player,
       IoSource::live},
      {ModeId::Replay, kStandard, ContextualTab::inspector, IconStripId::player,
       LeftPaneView::player, IoSource::live},
      {ModeId::Gateway, kStandard, ContextualTab::live_sensor, IconStripId::connection,
       LeftPaneView::connection, IoSource::live},
      {ModeId::Gateway, kEssential, ContextualTab::inspector, IconStripId::connection,
       LeftPaneView::connection, IoSource::live},
      {ModeId::Proxy, kStandard, ContextualTab::scan_data, IconStripId::proxy_connection,
       LeftPaneView::proxy_connection, IoSource::live},
      {ModeId::Proxy, kEssential, ContextualTab::inspector, IconStripId::proxy_connection,
       LeftPaneView::proxy_connection, IoSource::live},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.workspace));
    EXPECT_EQ(contextual_tab_for_workspace(c.workspace, c.density), c.tab);
    EXPECT_EQ(icon_for_workspace(c.workspace), c.icon);
    EXPECT_EQ(left_pane_for_icon(icon_for_workspace(c.workspace)), c.pane);
    EXPECT_EQ(io_source_for_workspace(c.workspace), c.io);
  }
  EXPECT_EQ(io_source_for_workspace(static_cast<ModeId>(7)), IoSource::none);
  // The left strip's entry follows the pane, including the ones it renumbers.
  EXPECT_EQ(static_cast<int>(icon_for_left_pane(LeftPaneView::scene)), 2);
  EXPECT_EQ(static_cast<int>(icon_for_left_pane(LeftPaneView::io_console)), 3);
  EXPECT_EQ(static_cast<int>(icon_for_left_pane(LeftPaneView::server)), 9);
  EXPECT_EQ(static_cast<int>(icon_for_left_pane(LeftPaneView::none)), 0);
}

TEST(FrameTimeRing, KeepsTheLast240Durations) {
  FrameTimeRing ring;
  for (int i = 0; i < 300; ++i) ring.push(static_cast<float>(i));
  EXPECT_EQ(ring.count, 240U);
  EXPECT_EQ(ring.frames, 300U);
  // After 300 pushes into 240 slots the write index is 60. Slots 0..59 hold 240..299 and slots
  // 60..239 still hold 60..239, so the values are sorted to compare the oldest and the newest.
  EXPECT_EQ(ring.next, 300U % 240U);
  std::vector<float> held(ring.values.begin(), ring.values.end());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held.front(), 60.0F);
  EXPECT_EQ(held.back(), 299.0F);
  // The newest sits just before the write index.
  EXPECT_EQ(ring.values[(ring.next + 239) % 240], 299.0F);
}

TEST(ViewportMaximize, ChromeFadesWithin012SecondsBothWays) {
  ViewportMaximizeState state;
  state.toggle();
  EXPECT_TRUE(state.maximized);
  EXPECT_EQ(state.transition, 1);
  float elapsed = 0.0F;
  const float dt = 1.0F / 60.0F;
  // The limit of one second ends the loop if the fade never finishes. At 1/60 s a step, 0.12 s
  // takes 7.2 steps, so the fade ends on the eighth at about 0.133 s; the check below allows one
  // step over.
  while (state.transition != 0 && elapsed < 1.0F) {
    EXPECT_FALSE(maximize_exit_pill_allowed(state));
    advance_maximize_fade(state, dt);
    elapsed += dt;
  }
  EXPECT_EQ(state.reveal, 0.0F);
  EXPECT_LE(elapsed, 0.12F + dt);
  EXPECT_TRUE(maximize_exit_pill_allowed(state));

  state.toggle();
  EXPECT_FALSE(state.maximized);
  EXPECT_EQ(state.transition, 2);
  // Half of 0.12 s brings half the chrome back, and the oversized step after it must stop at
  // exactly 1 and end the transition.
  advance_maximize_fade(state, 0.06F);
  EXPECT_NEAR(state.reveal, 0.5F, 1e-5F);
  advance_maximize_fade(state, 1.0F);
  EXPECT_EQ(state.reveal, 1.0F);
  EXPECT_EQ(state.transition, 0);
  EXPECT_FALSE(maximize_exit_pill_allowed(state));
}

TEST(CommandPaletteFilter, EveryWordMustOccurIgnoringCase) {
  const std::vector<std::string> labels = {"Fit All", "Save Project", "Save Project As...",
                                           "Open Project", "Zoom In"};
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  // The query splits at blanks and the order of its words is free: "project  SAVE" finds "Save
  // Project". A query with no words keeps every label, while "zoom out" drops "Zoom In" because
  // "out" is not in it.
  const Case cases[] = {
      {"fit", {"Fit All"}}, {"save", {"Save Project", "Save Project As..."}},          {"", labels},
      {"   ", labels},      {"project  SAVE", {"Save Project", "Save Project As..."}}, {"xyz", {}},
      {"zoom out", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& label : labels) {
      if (command_palette_matches(label, c.query)) kept.push_back(label);
    }
    EXPECT_EQ(kept, c.expected) << "query \"" << c.query << "\"";
  }
}

TEST(ConfirmDialog, ResolvesOnceAndLetsTheAnswerAskAgain) {
  ConfirmDialog dialog;
  dialog.resolve(true);  // nothing open: nothing happens
  EXPECT_FALSE(dialog.request.has_value());

  std::vector<bool> answers;
  dialog.request =
      ConfirmRequest{"Switch workspace?", "Recording stops.", "Switch", "Stay", [&](bool accepted) {
                       answers.push_back(accepted);
                       if (accepted) {
                         // This replaces dialog.request while its own callback runs, so resolve()
                         // has to take the request out before calling it. Otherwise the running
                         // function would be destroyed under itself, or a reset afterwards would
                         // wipe the new question.
                         dialog.request = ConfirmRequest{"Again?", "", "Yes", "No",
                                                         [&](bool a) { answers.push_back(a); }};
                         dialog.open = true;
                       }
                     }};
  dialog.open = true;
  dialog.resolve(true);
  EXPECT_EQ(answers, std::vector<bool>{true});
  ASSERT_TRUE(dialog.request.has_value());
  EXPECT_EQ(dialog.request->title, "Again?");
  dialog.resolve(false);
  // The second question is already answered, so this call finds nothing open and adds no third
  // answer.
  dialog.resolve(true);
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_FALSE(dialog.request.has_value());
  EXPECT_FALSE(dialog.open);
}

}  // namespace
}  // namespace kv::editor

namespace kv::editor {
namespace {

// An edge is a bit set in the new word and clear in the stored one. Output 2 rises at 1.0, falls
// at 2.0 and rises at 3.0, so 3.0 replaces 1.0, while output 0 stays on and keeps 1.0.
TEST(OutputEdges, OnlyARisingEdgeStampsItsOutput) {
  SceneOutputState state;
  update_output_edges(state, 0b101U, 1.0);
  update_output_edges(state, 0b001U, 2.0);  // output 2 turns off
  update_output_edges(state, 0b101U, 3.0);  // and on again: its second edge counts
  update_output_edges(state, 0b101U, 4.0);  // held on: no new edge
  EXPECT_EQ(state.word, 0b101U);
  EXPECT_EQ(state.switched_on_at[0], 1.0);
  EXPECT_EQ(state.switched_on_at[1], 0.0);
  EXPECT_EQ(state.switched_on_at[2], 3.0);
  // The stored word is replaced, not merged: outputs 0 and 2 go off as bit 17 comes on.
  update_output_edges(state, 1U << 17U, 5.0);
  EXPECT_EQ(state.switched_on_at[17], 5.0);
  EXPECT_EQ(state.word, 1U << 17U);
}

}  // namespace
}  // namespace kv::editor
