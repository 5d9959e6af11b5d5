/*
 * Checks the split tree behind the editor's panels: sharing a rectangle between two children,
 * hiding, dragging and resetting, finding splits by id, and the layout.json file of sizes.
 * place_split both computes rectangles and stores the resolved size in the split, so a tree has to
 * be placed before its derived sizes can be collected. Sizes leave the tree through
 * collect_split_sizes into a SplitSizes map, which save_panel_layout writes; load_panel_layout
 * returns such a map and apply_split_sizes puts one back into a tree.
 */
#include "settings/panel_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/tests/settings_test_support.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using kv::test::AppDataScope;
using kv::test::LogWatch;

// A size of 0 stands for not set yet and makes place_split use default_ratio. The maximum of 4096
// lies above the lengths used here, so the upper limit comes from the rectangle and the other
// child's minimum.
LayoutSplit make_split(float min_size, float size, bool sizes_second = true) {
  LayoutSplit s;
  s.id = "##s";
  s.axis = SplitterAxis::horizontal;
  s.sizes_second = sizes_second;
  s.size = size;
  s.min_size = min_size;
  s.max_size = 4096.0F;
  s.default_ratio = 0.19F;
  s.first = make_layout_node(ViewportSlot{});
  s.second = make_layout_leaf("contextual");
  return s;
}

const PanelVisibility kAllVisible = [](std::string_view) { return true; };

TEST(PanelLayout, SizesAreClampedAndTheRectangleShared) {
  auto split = make_split(260.0F, 900.0F);
  auto placed = place_split(split, {10.0F, 20.0F, 1000.0F, 500.0F}, kAllVisible);
  // The second child may take 1000 - 8 for the splitter - 260 for the first child = 732, so the
  // requested 900 is cut and written back.
  EXPECT_EQ(split.size, 732.0F);
  EXPECT_EQ(placed.upper, 732.0F);
  EXPECT_EQ(placed.first, (LayoutRect{10.0F, 20.0F, 260.0F, 500.0F}));
  EXPECT_EQ(placed.splitter, (LayoutRect{270.0F, 20.0F, 8.0F, 500.0F}));
  // The pieces run on without gaps: 10 + 260 = 270, plus 8 is 278, plus 732 is 1010, the
  // rectangle's right edge.
  EXPECT_EQ(placed.second, (LayoutRect{278.0F, 20.0F, 732.0F, 500.0F}));

  auto narrow = make_split(260.0F, 100.0F);
  placed = place_split(narrow, {0.0F, 0.0F, 200.0F, 50.0F}, kAllVisible);
  // When the rectangle is too small the minimum wins: the second child gets 260 of a 200 wide
  // area, and the first gets 0 instead of 200 - 8 - 260 = -68.
  EXPECT_EQ(narrow.size, 260.0F);
  EXPECT_EQ(placed.first->width, 0.0F);
  EXPECT_EQ(placed.second->width, 260.0F);

  // Not set yet: derived from the ratio; vertical splits share the height.
  auto fresh = make_split(48.0F, 0.0F);
  fresh.axis = SplitterAxis::vertical;
  fresh.default_ratio = 0.22F;
  placed = place_split(fresh, {0.0F, 0.0F, 300.0F, 1000.0F}, kAllVisible);
  // 0.22 of the height 1000 is 220; the second child starts at 780 and the first keeps 772 above
  // the splitter.
  EXPECT_FLOAT_EQ(fresh.size, 220.0F);
  EXPECT_FLOAT_EQ(placed.second->y, 1000.0F - 220.0F);
  EXPECT_FLOAT_EQ(placed.first->height, 1000.0F - 220.0F - 8.0F);

  // The arguments are the length to share and the wanted size. The result tells whether the stored
  // size changed, so asking for 732 when it is already 732 gives false.
  EXPECT_TRUE(drag_split(split, 1000.0F, 500.0F));
  EXPECT_EQ(split.size, 500.0F);
  EXPECT_TRUE(drag_split(split, 1000.0F, 5000.0F));
  EXPECT_EQ(split.size, 732.0F);
  EXPECT_FALSE(drag_split(split, 1000.0F, 732.0F));
  EXPECT_TRUE(drag_split(split, 1000.0F, 0.0F));
  EXPECT_EQ(split.size, 260.0F);
  EXPECT_TRUE(reset_split(split, 2000.0F));
  // 0.19 of 2000 is 380, which lies within the limits of 260 and 2000 - 8 - 260 = 1732.
  EXPECT_FLOAT_EQ(split.size, 380.0F);
}

TEST(PanelLayout, AHiddenChildGivesTheOtherTheWholeRectangle) {
  const LayoutRect rect{0.0F, 0.0F, 1000.0F, 600.0F};
  auto split = make_split(260.0F, 300.0F);
  auto placed = place_split(split, rect, [](std::string_view id) { return id != "contextual"; });
  EXPECT_EQ(placed.first, rect);
  EXPECT_FALSE(placed.second);
  EXPECT_FALSE(placed.splitter);
  // Hiding must not touch the stored size, or the panel would come back with a different width.
  EXPECT_EQ(split.size, 300.0F);

  auto tree = make_editor_layout();
  auto* left = find_layout_split(tree.get(), "##split_left");
  ASSERT_NE(left, nullptr);
  placed = place_split(*left, rect, [](std::string_view id) { return id != "left_panel"; });
  EXPECT_FALSE(placed.first);
  EXPECT_EQ(placed.second, rect);  // a split counts as visible without looking inside

  auto none = make_split(260.0F, 300.0F);
  none.first.reset();
  // One child is missing and the other hidden, so neither gets a rectangle.
  placed = place_split(none, rect, [](std::string_view) { return false; });
  EXPECT_FALSE(placed.first || placed.second);
}

TEST(PanelLayout, TreeSearchAndSizeWalks) {
  auto tree = make_editor_layout();
  EXPECT_EQ(find_layout_split(tree.get(), "##nowhere"), nullptr);
  EXPECT_EQ(find_layout_split(nullptr, "##split_left"), nullptr);
  auto* right = find_layout_split(tree.get(), "##split_right");
  ASSERT_NE(right, nullptr);
  EXPECT_TRUE(right->sizes_second);
  EXPECT_EQ(right->min_size, 260.0F);
  EXPECT_FLOAT_EQ(right->default_ratio, 0.19F);
  EXPECT_TRUE(std::holds_alternative<ViewportSlot>(right->first->value));

  // An id that the tree lacks is ignored, and splits that the map does not name keep their size.
  apply_split_sizes(tree.get(), {{"##split_left", 300.0F}, {"##gone", 5.0F}});
  EXPECT_EQ(find_layout_split(tree.get(), "##split_left")->size, 300.0F);
  EXPECT_EQ(right->size, 0.0F);
  EXPECT_EQ(find_layout_split(tree.get(), "##split_animation")->size, 0.0F);

  // Collecting adds to the map without clearing it: the stale entry plus the tree's three splits
  // make four.
  SplitSizes collected{{"##stale", 1.0F}};
  collect_split_sizes(tree.get(), collected);
  EXPECT_EQ(collected.size(), 4U);
  EXPECT_EQ(collected["##split_left"], 300.0F);
  EXPECT_EQ(collected["##split_right"], 0.0F);
}

TEST(PanelLayoutFile, ReadsWarnsAndRoundTrips) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  {
    // A missing file is the normal first start, so it gives an empty map without a warning.
    LogWatch log;
    EXPECT_TRUE(load_panel_layout(refused).empty());
    EXPECT_TRUE(log.messages().empty());
  }
  app.write("layout.json", R"({"version": 2, "splits": {"##split_left": 300}})");
  auto sizes = load_panel_layout(refused);
  EXPECT_EQ(sizes, (SplitSizes{{"##split_left", 300.0F}}));

  struct Row {
    const char* text;
    const char* warning;  // the start of the one warning, or null for none
  };
  // The version is compared at full width: 4294967298 is 2^32 + 2 and would pass as 2 if cut to 32
  // bits. A fraction is dropped, so 2.5 counts as 2. 1e400 does not fit a double, so the parser
  // itself fails, while 1e300 parses and is skipped later because it does not fit a float.
  const Row rows[] = {
      {R"({"version": "2"})", "layout file version unsupported, using defaults"},
      {R"({"splits": {"a": 1}})", "layout file version unsupported, using defaults"},
      {R"({"version": 4294967298, "splits": {"a": 1}})",
       "layout file version unsupported, using defaults"},
      {R"([2])", "layout file version unsupported, using defaults"},
      {R"({"version": 2, "splits": {"a": 1e400}})",
       "panel layout file malformed, using defaults: "},
      {R"({"version": 2, "splits": )", "panel layout file malformed, using defaults: "},
      {R"({"version": 2.5, "splits": {"a": "x", "b": 1.5, "c": 1e300}})", nullptr},
      {R"({"version": 2, "splits": []})", nullptr},
  };
  for (const auto& row : rows) {
    LogWatch log;
    app.write("layout.json", row.text);
    const auto got = load_panel_layout(refused);
    const auto lines = log.messages();
    if (row.warning == nullptr) {
      EXPECT_TRUE(lines.empty()) << row.text;
    } else {
      EXPECT_TRUE(got.empty()) << row.text;
      ASSERT_EQ(lines.size(), 1U) << row.text;
      // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
      // text after the colon open.
      EXPECT_EQ(lines[0].rfind(row.warning, 0), 0U) << row.text;
    }
  }
  app.write("layout.json", R"({"version": 2.5, "splits": {"a": "x", "b": 1.5, "c": 1e300}})");
  EXPECT_EQ(load_panel_layout(refused), (SplitSizes{{"b", 1.5F}}));

  // The tree's three splits, written, read and written again to the same bytes.
  auto tree = make_editor_layout();
  const LayoutRect window{0.0F, 0.0F, 1280.0F, 800.0F};
  auto* root = find_layout_split(tree.get(), "##split_animation");
  const auto placed = place_split(*root, window, kAllVisible);
  // The right split is not placed, so its size of 0 goes into the file and has to survive loading
  // for the bytes to match.
  place_split(*find_layout_split(tree.get(), "##split_left"), *placed.first, kAllVisible);
  SplitSizes collected;
  collect_split_sizes(tree.get(), collected);
  save_panel_layout(refused, collected);
  const auto first = app.read("layout.json");
  const auto saved = nlohmann::json::parse(first);
  EXPECT_EQ(saved["version"], 2);
  EXPECT_EQ(saved["splits"].size(), 3U);
  EXPECT_TRUE(saved["splits"]["##split_left"].is_number_float());
  save_panel_layout(refused, load_panel_layout(refused));
  EXPECT_EQ(app.read("layout.json"), first);
}

}  // namespace
}  // namespace kv::editor
