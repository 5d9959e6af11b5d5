/*
 * Checks the taskbar icons pixel by pixel, without a window or a taskbar. Each icon is turned into
 * rows of characters by picture() and compared with a drawing in the test, so a failure shows the
 * shape that came out. The integer scaling helper and the status colours are checked on their own.
 */
#include "platform/taskbar_icons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::editor::shell {
namespace {

// The icon as rows of '#' (the given colour), '.' (transparent) and '?' (anything else).
std::vector<std::string> picture(const TaskbarIcon& icon, std::uint32_t colour) {
  std::vector<std::string> rows;
  for (int y = 0; y < icon.side; ++y) {
    std::string row;
    for (int x = 0; x < icon.side; ++x) {
      const auto p = icon.at(x, y);
      // The match is exact, alpha included, so a blended edge or a wrong colour appears as '?' and
      // fails the comparison.
      row.push_back(p == colour ? '#' : p == 0 ? '.' : '?');
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(TaskbarIcons, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    int a, b, c, expected;
  };
  // 8 * 96 / 72 is 10.67 and gives 11; 1.5 gives 2 and -1.5 gives -2, away from zero. A divisor of
  // 0 gives -1 instead of a division fault.
  const Case cases[] = {{16, 96, 96, 16}, {16, 144, 96, 24}, {16, 120, 96, 20}, {8, 96, 72, 11},
                        {8, 144, 72, 16}, {3, 1, 2, 2},      {-3, 1, 2, -2},    {1, 1, 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(mul_div(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
  }
}

TEST(TaskbarIcons, StatusDotIsADiscOfTheStatusColour) {
  EXPECT_EQ(taskbar_status_color(TaskbarStatus::recording), 0xFFE5443Fu);
  EXPECT_EQ(taskbar_status_color(TaskbarStatus::live), 0xFF24B36Bu);
  EXPECT_EQ(taskbar_status_color(TaskbarStatus::proxy), 0xFF1F7BFFu);
  // The disc has radius 4 around (4, 4). In the top row the pixel centre (2.5, 0.5) has squared
  // distance 2.25 + 12.25 = 14.5, within 16, and is set; (1.5, 0.5) has 6.25 + 12.25 = 18.5 and
  // stays clear.
  const TaskbarIcon dot = make_status_dot_icon(TaskbarStatus::live, 8);
  EXPECT_EQ(picture(dot, 0xFF24B36Bu), (std::vector<std::string>{
                                           "..####..",
                                           ".######.",
                                           "########",
                                           "########",
                                           "########",
                                           "########",
                                           ".######.",
                                           "..####..",
                                       }));
}

TEST(TaskbarIcons, ThumbnailButtonsDrawTheirSymbols) {
  struct Case {
    ThumbButtonId id;
    std::uint32_t colour;
    std::vector<std::string> rows;
  };
  // Side 10: a pixel is set when its centre (x + 0.5, y + 0.5) lies in the shape.
  const std::vector<std::string> square = {"..........", "..........", "..#####...", "..#####...",
                                           "..#####...", "..#####...", "..#####...", "..........",
                                           "..........", ".........."};
  // Stop and stop recording share one shape and differ only in colour. The step icons mirror each
  // other. The square covers centres 2.5 to 6.5, so it has two clear columns on its left and three
  // on its right.
  const Case cases[] = {
      {ThumbButtonId::stop, kThumbIconLight, square},
      {ThumbButtonId::stop_recording, kThumbIconRed, square},
      {ThumbButtonId::record,
       kThumbIconRed,
       {"..........", "..........", "...####...", "..######..", "..######..", "..######..",
        "..######..", "...####...", "..........", ".........."}},
      {ThumbButtonId::play_pause,
       kThumbIconLight,
       {"..........", "..........", "...#......", "...##.....", "...####...", "...####...",
        "...##.....", "...#......", "..........", ".........."}},
      {ThumbButtonId::step_back,
       kThumbIconLight,
       {"..........", "..........", "..#....#..", "..#...##..", "..#.####..", "..#.####..",
        "..#...##..", "..#....#..", "..........", ".........."}},
      {ThumbButtonId::step_forward,
       kThumbIconLight,
       {"..........", "..........", "..#....#..", "..##...#..", "..####.#..", "..####.#..",
        "..##...#..", "..#....#..", "..........", ".........."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture(make_thumb_button_icon(c.id, 10), c.colour), c.rows)
        << static_cast<int>(c.id);
  }
}

}  // namespace
}  // namespace kv::editor::shell
