/*
 * Exercises the title bar attributes, the system settings source and the iconic preview provider
 * without a real window manager. Fakes write down each call as text, and window messages travel
 * through a real WinMessageRouter, so a test compares strings, counts and route results. Where a
 * default procedure is given it returns -1, a value no handler result maps to, which tells a
 * passed message from an answered one. Settings, pictures and the clock come from lambdas whose
 * captured variables the tests change between steps.
 */
#include "platform/window_chrome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/iconic_preview.h"
#include "platform/system_settings_source.h"

namespace kv::editor::shell {
namespace {

// Only the address matters: it gives a unique non-null window handle, which the fakes compare or
// ignore but never dereference.
int chrome_window_tag = 0;
void* const kChromeWindow = &chrome_window_tag;

// Records each attribute call as "attribute=value"; attributes in `refuse` fail.
class FakeDwm final : public IDwmApi {
 public:
  std::set<unsigned> refuse;
  std::vector<std::string> calls;

  int set_window_attribute(void* window, unsigned attribute, const void* value,
                           unsigned size) override {
    EXPECT_EQ(window, kChromeWindow);
    EXPECT_EQ(size, 4u);
    std::uint32_t v = 0;
    // The value arrives as an untyped pointer, so its bytes are copied out before printing.
    std::memcpy(&v, value, sizeof(v));
    char text[32];
    std::snprintf(text, sizeof(text), "%u=0x%X", attribute, v);
    calls.emplace_back(text);
    // 0x80070057 has the top bit set and so is negative as an int, which is what apply() takes as
    // a refusal.
    return refuse.count(attribute) ? static_cast<int>(0x80070057u) : 0;
  }
};

TEST(WindowChrome, SetsTheAttributesTheSystemVersionTakes) {
  struct Case {
    const char* name;
    bool windows11, dark, transparency, high_contrast;
    std::set<unsigned> refuse;
    std::vector<std::string> calls;
    int result;
  };
  const int refused = static_cast<int>(0x80070057u);
  // The expected calls are in order, since apply() must try attribute 20 before 19. With 20
  // refused, the same value goes out again under 19 and that second result counts, hence 0. On the
  // newer system the caption colour comes last, so its result alone is returned.
  const Case cases[] = {
      {"older system, dark", false, true, true, false, {}, {"20=0x1"}, 0},
      {"older system, dark mode under the old number",
       false,
       false,
       true,
       false,
       {20},
       {"20=0x0", "19=0x0"},
       0},
      {"older system, both refused",
       false,
       true,
       true,
       false,
       {19, 20},
       {"20=0x1", "19=0x1"},
       refused},
      {"newer system, dark with transparency",
       true,
       true,
       true,
       false,
       {},
       {"20=0x1", "33=0x2", "38=0x2", "35=0x17110D"},
       0},
      {"newer system, light",
       true,
       false,
       true,
       false,
       {},
       {"20=0x0", "33=0x2", "38=0x2", "35=0xFBF8F6"},
       0},
      {"transparency with high contrast",
       true,
       true,
       true,
       true,
       {},
       {"20=0x1", "33=0x2", "38=0x1", "35=0x17110D"},
       0},
      {"no transparency",
       true,
       true,
       false,
       false,
       {},
       {"20=0x1", "33=0x2", "38=0x1", "35=0x17110D"},
       0},
      {"caption refused gives its result",
       true,
       true,
       true,
       false,
       {35},
       {"20=0x1", "33=0x2", "38=0x2", "35=0x17110D"},
       refused},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps recorded calls from running into the next comparison.
    FakeDwm dwm;
    dwm.refuse = c.refuse;
    WindowChrome chrome(kChromeWindow, &dwm, c.windows11);
    EXPECT_EQ(chrome.apply(c.dark, c.transparency, c.high_contrast), c.result) << c.name;
    EXPECT_EQ(dwm.calls, c.calls) << c.name;
  }
}

TEST(WindowChrome, NewerSystemIsToldByVersionAndBuild) {
  EXPECT_FALSE(is_windows11_version(10, 19045));
  EXPECT_TRUE(is_windows11_version(10, 22000));
  EXPECT_TRUE(is_windows11_version(11, 0));
  // The build number counts only under major version 10, so a high build with major 6 stays false.
  EXPECT_FALSE(is_windows11_version(6, 30000));
  EXPECT_FALSE(running_on_windows11());
  // The system interface takes nothing here.
  WindowChrome chrome(nullptr);
  EXPECT_FALSE(chrome.windows11());
  // Both dark mode numbers are refused by the default interface, and the older-system path returns
  // the second refusal.
  EXPECT_EQ(chrome.apply(true, true, false), kResultNotImplemented);
}

TEST(SystemSettingsSource, TellsListenersOnlyWhenTheSnapshotChanged) {
  WinMessageRouter router;
  SystemSettingsSnapshot system;
  int reads = 0;
  // The reader returns the captured `system`, so assigning to it below acts as a change of the
  // system's settings. Construction already reads once, which is the baseline that later snapshots
  // are compared with.
  WinSystemSettingsSource source(router, [&] {
    ++reads;
    return system;
  });
  EXPECT_EQ(reads, 1);
  std::vector<std::string> calls;
  source.add_listener([&](const SystemSettingsSnapshot& s) {
    calls.push_back("first " + std::to_string(s.accent_rgb));
  });
  source.add_listener([&](const SystemSettingsSnapshot&) { calls.push_back("second"); });

  const auto send = [&](unsigned message) {
    return router.route(message, 0, 0,
                        [](unsigned, std::uint64_t, std::int64_t) { return std::int64_t{-1}; });
  };
  EXPECT_EQ(send(kWmSettingChange), -1);  // always passed on
  // The message caused a read, but the snapshot equals the first one, so no listener runs.
  EXPECT_TRUE(calls.empty());

  system.accent_rgb = 0x123456;  // only the accent colour changes
  EXPECT_EQ(send(kWmDwmColorizationColorChanged), -1);
  // 0x123456 is 1193046 in decimal. Listeners run in the order they were added.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1193046", "second"}));
  send(kWmThemeChanged);
  EXPECT_EQ(calls.size(), 2u);

  system.high_contrast = true;
  send(kWmThemeChanged);
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_TRUE(source.snapshot().high_contrast);
  // One read at construction plus one for each of the four messages sent, whether or not anything
  // had changed.
  EXPECT_EQ(reads, 5);
}

TEST(SystemSettingsSource, ThisPlatformReportsTheFallbackSnapshot) {
  const SystemSettingsSnapshot s = read_system_settings();
  EXPECT_TRUE(s.apps_dark);
  EXPECT_EQ(s.accent_rgb, 0x1F7BFFu);
  EXPECT_FALSE(s.high_contrast);
  EXPECT_TRUE(s.transparency);
  EXPECT_FALSE(s.reduce_motion);
}

// Records the kind and size of each bitmap handed over, not its pixels, and reports success for
// every call.
class FakeBitmaps final : public IIconicBitmapApi {
 public:
  std::vector<std::string> calls;
  int set_iconic_thumbnail(void*, const PreviewBitmap& b) override {
    calls.push_back("thumbnail " + std::to_string(b.width) + "x" + std::to_string(b.height));
    return 0;
  }
  int set_iconic_live_preview(void*, const PreviewBitmap& b) override {
    calls.push_back("live " + std::to_string(b.width) + "x" + std::to_string(b.height));
    return 0;
  }
  int invalidate_iconic_bitmaps(void*) override {
    calls.push_back("invalidate");
    return 0;
  }
};

// Packs a size as the thumbnail message carries it: width in the upper 16 bits, height in the
// lower. 160x90 becomes 0xA0005A. The height must lie within 0 to 65535, or it would spill into
// the width.
std::int64_t size_param(int w, int h) { return (std::int64_t{w} << 16) | h; }

TEST(IconicPreviewProvider, RendersThumbnailsOnlyWhenTheSizeChanges) {
  WinMessageRouter router;
  FakeDwm dwm;
  FakeBitmaps bitmaps;
  std::vector<std::string> renders;
  IconicSourceAdapter source([&](int w, int h) {
    renders.push_back(std::to_string(w) + "x" + std::to_string(h));
    return std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 0x7F);
  });
  IconicPreviewProvider provider(kChromeWindow, router, source, &dwm, &bitmaps,
                                 [] { return std::chrono::nanoseconds(0); });
  // With a window given, the constructor itself sets both iconic attributes, in this order.
  EXPECT_EQ(dwm.calls, (std::vector<std::string>{"10=0x1", "7=0x1"}));
  const auto send = [&](unsigned message, std::int64_t lparam) {
    return router.route(message, 0, lparam,
                        [](unsigned, std::uint64_t, std::int64_t) { return std::int64_t{-1}; });
  };

  // A zero width is no usable size: the message is passed on, nothing is rendered, and the size
  // stays at the 200x120 the provider starts with.
  EXPECT_EQ(send(kWmDwmSendIconicThumbnail, size_param(0, 120)), -1);
  EXPECT_EQ(provider.thumbnail_width(), 200);
  EXPECT_EQ(provider.thumbnail_height(), 120);
  EXPECT_TRUE(renders.empty());

  // A repeated size reuses the held picture but still hands it over, so three requests give three
  // thumbnail calls and only two renders.
  EXPECT_EQ(send(kWmDwmSendIconicThumbnail, size_param(160, 90)), 0);
  EXPECT_EQ(send(kWmDwmSendIconicThumbnail, size_param(160, 90)), 0);
  EXPECT_EQ(send(kWmDwmSendIconicThumbnail, size_param(320, 180)), 0);
  EXPECT_EQ(renders, (std::vector<std::string>{"160x90", "320x180"}));
  ASSERT_TRUE(provider.thumbnail());
  EXPECT_EQ(provider.thumbnail()->pixels.size(), 320u * 180u * 4u);
  EXPECT_EQ(provider.thumbnail()->pixels[0], 0x7F);

  // The live preview is kept in the same way: two requests add a single 400x240 render, the third
  // in all.
  EXPECT_EQ(send(kWmDwmSendIconicLivePreviewBitmap, 0), 0);
  EXPECT_EQ(send(kWmDwmSendIconicLivePreviewBitmap, 0), 0);
  EXPECT_EQ(renders.back(), "400x240");
  EXPECT_EQ(renders.size(), 3u);
  EXPECT_EQ(bitmaps.calls,
            (std::vector<std::string>{"thumbnail 160x90", "thumbnail 160x90", "thumbnail 320x180",
                                      "live 400x240", "live 400x240"}));
}

TEST(IconicPreviewProvider, NothingRenderedIsPassedOnAndAShortPictureStaysBlank) {
  WinMessageRouter router;
  FakeDwm dwm;
  FakeBitmaps bitmaps;
  bool give = false;
  // The return type is spelled out because the two return statements have different types.
  IconicSourceAdapter source([&](int, int) -> std::optional<std::vector<std::uint8_t>> {
    if (!give) return std::nullopt;
    return std::vector<std::uint8_t>(8, 0xFF);  // far too short
  });
  IconicPreviewProvider provider(kChromeWindow, router, source, &dwm, &bitmaps,
                                 [] { return std::chrono::nanoseconds(0); });
  // Without a default procedure an unanswered message also gives 0, so the result cannot show
  // whether it was handled. The missing thumbnail and the empty call list do.
  EXPECT_EQ(router.route(kWmDwmSendIconicThumbnail, 0, size_param(100, 50)), 0);  // default: 0
  EXPECT_FALSE(provider.thumbnail());
  EXPECT_TRUE(bitmaps.calls.empty());
  give = true;
  // The failed attempt must not be remembered for this size, or the same request would never
  // render.
  router.route(kWmDwmSendIconicThumbnail, 0, size_param(100, 50));
  ASSERT_TRUE(provider.thumbnail());
  // The source gives 8 bytes where 100 * 50 * 4 = 20000 are needed. None of them are used: even
  // the first bytes are 0, not 0xFF.
  EXPECT_EQ(provider.thumbnail()->pixels, std::vector<std::uint8_t>(100 * 50 * 4, 0));

  // An adapter without a callback renders nothing instead of calling an empty function.
  IconicSourceAdapter empty({});
  EXPECT_FALSE(empty.render(10, 10));
}

TEST(IconicPreviewProvider, RefreshesAtMostEvery200Milliseconds) {
  WinMessageRouter router;
  FakeDwm dwm;
  FakeBitmaps bitmaps;
  int renders = 0;
  IconicSourceAdapter source([&](int w, int h) {
    ++renders;
    return std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 0);
  });
  // The provider reads this clock by reference, so the test moves time by hand and needs no
  // sleeping.
  std::chrono::milliseconds now{1000};
  IconicPreviewProvider provider(kChromeWindow, router, source, &dwm, &bitmaps, [&] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now);
  });
  provider.refresh();
  EXPECT_EQ(renders, 1);
  now += std::chrono::milliseconds(199);
  provider.refresh();
  EXPECT_EQ(renders, 1);
  // Exactly 200 ms after the first refresh, so the limit itself is allowed. It also shows that the
  // refused call at 199 ms did not restart the interval.
  now += std::chrono::milliseconds(1);
  provider.refresh();
  EXPECT_EQ(renders, 2);
  // Each accepted refresh invalidates once and pushes no bitmap itself; the refused one leaves no
  // trace.
  EXPECT_EQ(bitmaps.calls, (std::vector<std::string>{"invalidate", "invalidate"}));
  ASSERT_TRUE(provider.thumbnail());
  EXPECT_EQ(provider.thumbnail()->width, 200);
  EXPECT_EQ(provider.thumbnail()->height, 120);
}

TEST(IconicPreviewProvider, WithoutAWindowSetsNoAttributesAndRemovesItsHandlerAtTheEnd) {
  WinMessageRouter router;
  FakeDwm dwm;
  IconicSourceAdapter source({});
  {
    // The inner scope destroys the provider while the router is still alive, so the handler counts
    // can be checked afterwards.
    IconicPreviewProvider provider(nullptr, router, source, &dwm);
    EXPECT_EQ(router.handler_count(kWmDwmSendIconicThumbnail), 1u);
  }
  EXPECT_TRUE(dwm.calls.empty());
  EXPECT_EQ(router.handler_count(kWmDwmSendIconicThumbnail), 0u);
  EXPECT_EQ(router.handler_count(kWmDwmSendIconicLivePreviewBitmap), 0u);
}

}  // namespace
}  // namespace kv::editor::shell
