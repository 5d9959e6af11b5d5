// The drag router: slots, renewals, thresholds, warps and cancels; and the layout splitter
// that runs its drags through it.

#include <SDL.h>
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "ui/tests/headless_gui.h"
#include "shell/interaction_router.h"
#include "shell/layout_splitter.h"

namespace kv::editor {
namespace {

// Zero-initialised, so only the type and the absolute position carry data; relative motion and
// button state stay 0.
SDL_Event motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

SDL_Event release(std::uint8_t button, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// Records each callback as a line of text, so a test can check both which callbacks ran and their
// order. The callbacks keep `this` and the raw id pointer: the log must stay where it is, and the
// id's text must live, for as long as a callback can run.
struct RouterLog {
  std::vector<std::string> lines;
  InteractionRequest request(const char* id, int slot, bool renew = false) {
    InteractionRequest r;
    r.id = id;
    r.slot = slot;
    r.renew_each_frame = renew;
    r.on_update = [this, id](InteractionUpdate& u) {
      lines.push_back(std::string(id) + " update " + std::to_string(int(u.dx)) + "," +
                      std::to_string(int(u.dy)));
    };
    r.on_end = [this, id](const InteractionEnd& e) {
      lines.push_back(std::string(id) + (e.moved ? " end moved" : " end still"));
    };
    r.on_cancel = [this, id] { lines.push_back(std::string(id) + " cancel"); };
    return r;
  }
};

TEST(InteractionRouterTest, SlotsIdsThresholdsAndCancels) {
  InteractionRouter router;
  RouterLog log;
  EXPECT_FALSE(router.begin(log.request("a", 5)));
  EXPECT_FALSE(router.begin(log.request("a", -1)));
  ASSERT_TRUE(router.begin(log.request("drag", 0)));
  const std::string same = "drag";  // equal text, another pointer
  // A busy slot accepts a second begin only from the id that holds it, and ids are matched by
  // their text; "other" is turned away from the same slot.
  EXPECT_TRUE(router.begin(log.request(same.c_str(), 0)));
  EXPECT_FALSE(router.begin(log.request("other", 0)));
  EXPECT_FALSE(router.handle_event(release(SDL_BUTTON_MIDDLE, 0, 0)));

  struct Case {
    int dx, dy;
    const char* want;
  };
  // (2, 3) is about 3.6 pixels long and ends still, while (0, 4) is 4 long and ends moved. Adding
  // the axes would rank them the other way, 5 against 4.
  for (const Case c : {Case{2, 3, "drag end still"}, Case{0, 4, "drag end moved"}}) {
    log.lines.clear();
    InteractionRouter r;
    InteractionRequest req = log.request("drag", 0);
    req.start_x = 10;
    req.start_y = 10;
    ASSERT_TRUE(r.begin(std::move(req)));
    EXPECT_TRUE(r.handle_event(motion(10 + c.dx, 10 + c.dy)));
    EXPECT_TRUE(r.handle_event(release(SDL_BUTTON_LEFT, 10 + c.dx, 10 + c.dy)));
    // One update and one end: the update arrives even below the threshold, and a release at the
    // last position adds no second update.
    ASSERT_EQ(log.lines.size(), 2U);
    EXPECT_EQ(log.lines[1], c.want);
    EXPECT_FALSE(r.any_active());
  }

  // A drag that must renew is cancelled at the end of a frame without renewal; the first
  // frame counts as renewed.
  log.lines.clear();
  InteractionRouter frames;
  ASSERT_TRUE(frames.begin(log.request("bar", 0, true)));
  frames.end_frame();
  EXPECT_TRUE(frames.any_active());
  frames.end_frame();
  EXPECT_FALSE(frames.any_active());
  EXPECT_EQ(log.lines, std::vector<std::string>{"bar cancel"});

  // Focus loss cancels every drag in slot order.
  log.lines.clear();
  InteractionRouter two;
  // Begun in the opposite order to their slots, so the expected lines can't come from the order of
  // the begins.
  ASSERT_TRUE(two.begin(log.request("right", 2)));
  ASSERT_TRUE(two.begin(log.request("left", 0)));
  two.cancel_all();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"left cancel", "right cancel"}));
}

TEST(InteractionRouterTest, WarpSwallowsOneMotionAndMeasuresFromThere) {
  InteractionRouter router;
  std::vector<std::pair<float, float>> steps;
  InteractionRequest r;
  r.id = "warp";
  r.renew_each_frame = false;
  r.on_update = [&](InteractionUpdate& u) {
    steps.emplace_back(u.dx, u.dy);
    // Asks for the warp once, at the first step; a request in each update would move the origin
    // again before the second step could be measured.
    if (steps.size() == 1) {
      u.warp = true;
      u.warp_x = 100.0F;
      u.warp_y = 50.0F;
    }
  };
  ASSERT_TRUE(router.begin(std::move(r)));
  router.handle_event(motion(20, 0));
  router.end_frame();
  router.handle_event(motion(100, 50));  // the warp's own motion
  router.handle_event(motion(103, 50));
  ASSERT_EQ(steps.size(), 2U);
  // 103 - 100 = 3: the step is measured from the warp's target, not from the earlier motion at 20,
  // which would give 83.
  EXPECT_EQ(steps[1], (std::pair<float, float>{3.0F, 0.0F}));
}

TEST(LayoutSplitterTest, DragPastTheLimitHoldsThePointerAndCancelRestores) {
  // A frame must already be open, because the `frame` helper starts by ending one.
  testing::HeadlessGui gui{{.open_frame = true}};
  InteractionRouter router;
  SplitterDrags drags;
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDoubleClickTime = 0.0F;  // separate clicks, however quick
  float size = 200.0F;
  const SplitterStyle style;
  const auto frame = [&](ImVec2 mouse, bool down) {
    ImGui::EndFrame();
    // Set between the two frames because NewFrame works out clicks from the mouse state it finds.
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    const auto r = render_splitter(router, drags, ImGui::GetBackgroundDrawList(), "##split_test",
                                   SplitterAxis::horizontal, ImVec2(200.0F, 0.0F), 400.0F, size,
                                   100.0F, 300.0F, 150.0F, false, style);
    // Runs after the bar is drawn, since drawing is what renews the drag; ending the router's
    // frame first would count this frame as not renewed.
    router.end_frame();
    return r;
  };
  frame({204.0F, 100.0F}, false);
  frame({204.0F, 100.0F}, true);  // click on the bar: the drag starts
  ASSERT_TRUE(router.any_active());
  // past the maximum (300): the size stops there and the pointer is held at the limit
  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.x = 400;
  m.motion.y = 120;
  router.handle_event(m);
  // The pointer went from 204 to 400, so the size would be 200 + 196 = 396, and it is cut to 300.
  // The press was 4 pixels into the bar, which puts the held pointer at 300 + 4 = 304; y keeps the
  // motion's 120.
  EXPECT_FLOAT_EQ(size, 300.0F);
  ASSERT_TRUE(router.slot(0)->warp_pending);
  EXPECT_FLOAT_EQ(router.slot(0)->warp_x, 304.0F);
  EXPECT_FLOAT_EQ(router.slot(0)->warp_y, 120.0F);
  frame({400.0F, 120.0F}, true);
  EXPECT_TRUE(router.any_active());  // kept alive by the bar
  router.cancel_all();
  // Back to the size at the press, and the next draw reports no change for a cancelled drag.
  EXPECT_FLOAT_EQ(size, 200.0F);
  EXPECT_FALSE(frame({400.0F, 120.0F}, false).changed);

  // A finished drag reports `changed` once, on the next draw.
  frame({204.0F, 100.0F}, false);
  frame({204.0F, 100.0F}, true);
  m.motion.x = 224;
  router.handle_event(m);
  router.handle_event(release(SDL_BUTTON_LEFT, 224, 120));
  // 224 - 204 = 20 on top of the restored 200. The drag ends inside the router between two draws,
  // so the caller learns of it from the next one.
  EXPECT_FLOAT_EQ(size, 220.0F);
  EXPECT_TRUE(frame({224.0F, 120.0F}, false).changed);
  EXPECT_FALSE(frame({224.0F, 120.0F}, false).changed);
}

}  // namespace
}  // namespace kv::editor
