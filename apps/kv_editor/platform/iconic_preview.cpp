/*
 * Answers the window manager's requests for a thumbnail and a live preview with pictures drawn by
 * a source. Requests arrive through the message router and are served from two cached bitmaps,
 * rendered on demand. refresh(), called from the frame loop, redraws the thumbnail and then
 * invalidates what was handed out. The router, source and bitmap interface are held by reference
 * and must outlive the provider.
 */
#include "platform/iconic_preview.h"

#include <algorithm>
#include <utility>

namespace kv::editor::shell {
namespace {

class NoIconicBitmapApi final : public IIconicBitmapApi {
 public:
  int set_iconic_thumbnail(void*, const PreviewBitmap&) override { return 0; }
  int set_iconic_live_preview(void*, const PreviewBitmap&) override { return 0; }
  int invalidate_iconic_bitmaps(void*) override { return 0; }
};

constexpr std::chrono::milliseconds kRefreshInterval{200};

}  // namespace

IIconicBitmapApi& system_iconic_bitmap_api() {
  static NoIconicBitmapApi api;
  return api;
}

IconicPreviewProvider::IconicPreviewProvider(void* native_window, WinMessageRouter& router,
                                             IIconicPreviewSource& source, IDwmApi* dwm,
                                             IIconicBitmapApi* bitmaps, Clock clock)
    : hwnd_(native_window),
      router_(router),
      source_(source),
      bitmaps_(bitmaps ? *bitmaps : system_iconic_bitmap_api()),
      clock_(clock ? std::move(clock) : Clock([] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
      })) {
  // Without a window the attributes are skipped, but the handler is still registered.
  if (hwnd_ != nullptr) {
    IDwmApi& api = dwm ? *dwm : system_dwm_api();
    const std::uint32_t on = 1;
    api.set_window_attribute(hwnd_, kDwmaHasIconicBitmap, &on, sizeof(on));
    api.set_window_attribute(hwnd_, kDwmaForceIconicRepresentation, &on, sizeof(on));
  }
  handler_id_ = router_.add_handler({kWmDwmSendIconicThumbnail, kWmDwmSendIconicLivePreviewBitmap},
                                    [this](unsigned message, std::uint64_t, std::int64_t lparam) {
                                      return handle_(message, lparam);
                                    });
}

// The handler captures this, so it must leave the router before the object goes away.
IconicPreviewProvider::~IconicPreviewProvider() { router_.remove_handler(handler_id_); }

WmHandlerResult IconicPreviewProvider::handle_(unsigned message, std::int64_t lparam) {
  if (message == kWmDwmSendIconicThumbnail) {
    // The largest allowed width is in the high word and the height in the low word: 0x00C80078
    // means 200 by 120.
    const auto bits = static_cast<std::uint64_t>(lparam);
    const int max_w = static_cast<int>((bits >> 16) & 0xFFFFu);
    const int max_h = static_cast<int>(bits & 0xFFFFu);
    if (max_w == 0 || max_h == 0) return WmHandlerResult::pass;
    // A repeated request of the same size is served from the cache; a new size or an empty slot
    // renders first.
    if (max_w != thumb_w_ || max_h != thumb_h_ || !thumbnail_) {
      thumb_w_ = max_w;
      thumb_h_ = max_h;
      render_(thumbnail_, thumb_w_, thumb_h_);
    }
    if (!thumbnail_) return WmHandlerResult::pass;
    bitmaps_.set_iconic_thumbnail(hwnd_, *thumbnail_);
    return WmHandlerResult::handled_zero;
  }
  if (message == kWmDwmSendIconicLivePreviewBitmap) {
    if (!live_) render_(live_, live_w_, live_h_);
    if (!live_) return WmHandlerResult::pass;
    bitmaps_.set_iconic_live_preview(hwnd_, *live_);
    return WmHandlerResult::handled_zero;
  }
  return WmHandlerResult::pass;
}

void IconicPreviewProvider::render_(std::optional<PreviewBitmap>& slot, int width, int height) {
  auto pixels = source_.render(width, height);
  if (!pixels || width < 1 || height < 1) return;  // the old picture stays
  PreviewBitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  const std::size_t need = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  bitmap.pixels.assign(need, 0);
  // A buffer that is too short is not copied at all, leaving the picture zeroed; surplus bytes are
  // ignored. At 200 by 120, need is 96000.
  if (pixels->size() >= need) std::copy_n(pixels->begin(), need, bitmap.pixels.begin());
  slot = std::move(bitmap);
}

void IconicPreviewProvider::refresh() {
  const auto now = clock_();
  // After a refresh at 1000 ms, a call at 1150 returns here and one at 1200 goes through.
  if (now - last_refresh_ < kRefreshInterval) return;
  // Set before rendering, so a source that fails is also retried only after the interval.
  last_refresh_ = now;
  render_(thumbnail_, thumb_w_, thumb_h_);
  bitmaps_.invalidate_iconic_bitmaps(hwnd_);
}

}  // namespace kv::editor::shell
