#pragma once
// The taskbar's window thumbnail and live preview replaced by pictures the editor draws itself.
// The provider answers the window manager's two requests from bitmaps it renders through a
// source and refreshes the thumbnail at most five times a second. This window manager asks for
// neither, and the default bitmap interface accepts and drops what it is handed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win_message_router.h"
#include "platform/window_chrome.h"

namespace kv::editor::shell {

// width × height pixels of blue, green, red, alpha, rows from the top.
class IIconicPreviewSource {
 public:
  virtual ~IIconicPreviewSource() = default;
  virtual std::optional<std::vector<std::uint8_t>> render(int width, int height) = 0;
};

struct PreviewBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4, zero where the source gave too little
};

// Hands bitmaps to the window manager.
class IIconicBitmapApi {
 public:
  virtual ~IIconicBitmapApi() = default;
  virtual int set_iconic_thumbnail(void* window, const PreviewBitmap& bitmap) = 0;
  virtual int set_iconic_live_preview(void* window, const PreviewBitmap& bitmap) = 0;
  virtual int invalidate_iconic_bitmaps(void* window) = 0;
};

// The process's interface: accepts every call and does nothing here.
IIconicBitmapApi& system_iconic_bitmap_api();

class IconicPreviewProvider {
 public:
  using Clock = std::function<std::chrono::nanoseconds()>;

  // With a window, marks it as drawing its own iconic pictures; listens for both requests.
  // Null interfaces mean the system's; an empty clock means the steady clock.
  IconicPreviewProvider(void* native_window, WinMessageRouter& router, IIconicPreviewSource& source,
                        IDwmApi* dwm = nullptr, IIconicBitmapApi* bitmaps = nullptr,
                        Clock clock = {});
  ~IconicPreviewProvider();
  IconicPreviewProvider(const IconicPreviewProvider&) = delete;
  IconicPreviewProvider& operator=(const IconicPreviewProvider&) = delete;

  // Once per frame: at most every 200 ms, renders the thumbnail anew and asks for fresh pictures.
  void refresh();

  int thumbnail_width() const { return thumb_w_; }
  int thumbnail_height() const { return thumb_h_; }
  const std::optional<PreviewBitmap>& thumbnail() const { return thumbnail_; }
  const std::optional<PreviewBitmap>& live_preview() const { return live_; }

 private:
  WmHandlerResult handle_(unsigned message, std::int64_t lparam);
  void render_(std::optional<PreviewBitmap>& slot, int width, int height);

  void* hwnd_;
  WinMessageRouter& router_;
  IIconicPreviewSource& source_;
  IIconicBitmapApi& bitmaps_;
  Clock clock_;
  int handler_id_ = 0;
  std::optional<PreviewBitmap> thumbnail_;
  std::optional<PreviewBitmap> live_;
  int thumb_w_ = 200;
  int thumb_h_ = 120;
  int live_w_ = 400;
  int live_h_ = 240;
  std::chrono::nanoseconds last_refresh_{0};
};

}  // namespace kv::editor::shell

namespace kv::editor {

// A preview source over a function; an empty function renders nothing.
class IconicSourceAdapter final : public shell::IIconicPreviewSource {
 public:
  using Render = std::function<std::optional<std::vector<std::uint8_t>>(int, int)>;
  explicit IconicSourceAdapter(Render render) : render_(std::move(render)) {}
  std::optional<std::vector<std::uint8_t>> render(int width, int height) override {
    if (!render_) return std::nullopt;
    return render_(width, height);
  }

 private:
  Render render_;
};

}  // namespace kv::editor
