/*
 * Opens the editor's SDL window from its saved geometry and runs its OpenGL context.
 * EditorWindow::create lists the displays and gives them to plan_window, which settles size,
 * minimum and place without touching SDL; create then builds a hidden window from that plan, and
 * show corrects its position once it is on screen. The context needs the window, so
 * create_gl_context comes after create, and destroy takes everything down in reverse. Window sizes
 * are logical units, while pixel_width_ and pixel_height_ count drawable pixels.
 */
#include "platform/editor_window.h"

#include <SDL.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/platform/process.h"
#include "platform/embedded_assets.h"

namespace kv::editor {

namespace {
// Needed along both axes, so a window with only a sliver left on a display does not count as being
// there.
constexpr std::int64_t kMinOverlap = 50;
}

WindowSize initial_window_size(const SavedWindowGeometry& saved, std::int32_t config_width,
                               std::int32_t config_height) {
  // The sides are chosen separately: a saved 0x700 with a configured 1280x800 gives 1280x700.
  return {saved.width > 0 ? saved.width : config_width,
          saved.height > 0 ? saved.height : config_height};
}

std::optional<std::size_t> restore_display_index(const SavedWindowGeometry& saved,
                                                 std::span<const WindowRect> displays) {
  if (saved.width <= 0 || saved.height <= 0) return std::nullopt;
  const std::int64_t sx = saved.x;
  const std::int64_t sy = saved.y;
  const std::int64_t sr = sx + saved.width;
  const std::int64_t sb = sy + saved.height;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    const std::int64_t dr = std::int64_t{d.x} + d.width;
    const std::int64_t db = std::int64_t{d.y} + d.height;
    // The nearer right edge minus the farther left edge, negative when the two are apart. On a
    // display spanning 0 to 1920, a window saved at x 1870 overlaps by 50 and passes; at 1880 it
    // overlaps by 40 and does not.
    const std::int64_t ox = std::min(dr, sr) - std::max(sx, std::int64_t{d.x});
    const std::int64_t oy = std::min(db, sb) - std::max(sy, std::int64_t{d.y});
    // The first display that passes wins, even if a later one holds more of the window.
    if (ox >= kMinOverlap && oy >= kMinOverlap) return i;
  }
  return std::nullopt;
}

WindowPlan plan_window(const SavedWindowGeometry& saved, std::int32_t config_width,
                       std::int32_t config_height, std::span<const WindowRect> displays,
                       std::span<const WindowRect> usable, WindowSize minimum) {
  WindowPlan plan;
  plan.geometry = saved;
  plan.size = initial_window_size(saved, config_width, config_height);
  const auto holder = restore_display_index(saved, displays);
  plan.place = holder.has_value();
  // Display 0 stands in when none holds the saved rectangle; it then only limits the size, since
  // `place` stays false.
  plan.display = holder.value_or(0);
  WindowRect area{0, 0, kLargestWindowSide, kLargestWindowSide};
  if (plan.display < usable.size()) {
    area = usable[plan.display];
  } else if (plan.display < displays.size()) {
    area = displays[plan.display];
  }
  // An area side of 0 or less sets no limit of its own, so the largest window side applies. This
  // also keeps the upper bound of the clamps below from falling under 0.
  const auto limit = [](std::int32_t side) {
    return side > 0 ? std::min(side, kLargestWindowSide) : kLargestWindowSide;
  };
  // The minimum gives way to the display: 1024x600 on a usable area of 800x560 becomes 800x560. It
  // has to be settled before the size is raised to it.
  plan.minimum = {std::clamp(minimum.width, 0, limit(area.width)),
                  std::clamp(minimum.height, 0, limit(area.height))};
  const WindowSize initial = plan.size;
  const WindowSize raised{std::max(initial.width, plan.minimum.width),
                          std::max(initial.height, plan.minimum.height)};
  plan.raised = raised != initial;
  // Raising comes first and cutting second, so the area has the last word. A saved 2000x500 with a
  // minimum of 1024x600 on a 1920x1040 area is raised to 2000x600, then cut to 1920x600, and both
  // `raised` and `fitted_to` are set.
  plan.size = {std::min(raised.width, limit(area.width)),
               std::min(raised.height, limit(area.height))};
  // Compared with the raised size, not the initial one, so a window that was only raised is not
  // reported as cut down.
  if (plan.size != raised) plan.fitted_to = area;
  if (plan.size == initial) return plan;
  // Remembered as opened, so a window that reopens maximised comes back at this size.
  if (saved.width > 0) plan.geometry.width = plan.size.width;
  // A side that was not saved stays as it was in the geometry; the configured value is not written
  // into it.
  if (saved.height > 0) plan.geometry.height = plan.size.height;
  if (plan.place) {
    const auto into = [](std::int32_t at, std::int32_t from, std::int32_t span, std::int32_t side) {
      // The last position at which the whole side still fits. A window widened to 1024 on an area
      // from 0 to 1920 may start at 896 at most, so a saved x of 1800 becomes 896. The max keeps
      // the clamp's bounds in order when the area is narrower than the side.
      const std::int64_t last = std::max(std::int64_t{from}, std::int64_t{from} + span - side);
      return static_cast<std::int32_t>(std::clamp(std::int64_t{at}, std::int64_t{from}, last));
    };
    plan.geometry.x = into(saved.x, area.x, area.width, plan.size.width);
    plan.geometry.y = into(saved.y, area.y, area.height, plan.size.height);
  }
  return plan;
}

std::optional<WindowPoint> frame_offset_correction(WindowPoint wanted, WindowPoint actual,
                                                   bool frame_known) {
  if (actual == wanted) return std::nullopt;
  if (frame_known) return wanted;
  const auto back = [](std::int32_t want, std::int32_t got) {
    // Overshoots by the offset seen: wanted 100 but found at 130 asks for 70. The sum is made in
    // 64 bits and clamped, as doubling a 32-bit coordinate can overflow.
    const std::int64_t v = 2 * std::int64_t{want} - got;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  return WindowPoint{back(wanted.x, actual.x), back(wanted.y, actual.y)};
}

WindowRect restored_geometry(const SavedWindowGeometry& saved, WindowRect actual) {
  if (saved.maximized && saved.width > 0) return {saved.x, saved.y, saved.width, saved.height};
  return actual;
}

float effective_display_scale(float reported) {
  // The finite test is needed besides the sign test, because infinity is above 0 too.
  return std::isfinite(reported) && reported > 0.0F ? reported : 1.0F;
}

bool saved_as_maximized(std::uint32_t window_flags) {
  return (window_flags & SDL_WINDOW_MAXIMIZED) != 0 && (window_flags & SDL_WINDOW_MINIMIZED) == 0;
}

float effective_ui_scale(float preference) {
  return std::isfinite(preference) && preference > 0.0F ? preference : 1.0F;
}

std::optional<float> display_scale_ratio(float current, float reported) {
  if (!std::isfinite(reported) || reported <= 0.0F || reported == current) return std::nullopt;
  // Going from 1.25 to 1.5 gives 1.2. `current` is the divisor, so it must not be 0.
  return reported / current;
}

bool resize_needed(std::int32_t width, std::int32_t height, std::int32_t current_width,
                   std::int32_t current_height) {
  // A side below 1 asks for no reset, although it differs from the current size.
  if (width < 1 || height < 1) return false;
  return width != current_width || height != current_height;
}

std::filesystem::path executable_dir() {
  const auto exe = kv::platform::executable_path();
  // Without a known program path, relative assets are looked up from the working directory.
  if (!exe) return std::filesystem::current_path();
  return exe->parent_path();
}

void set_window_icon(SDL_Window* window, std::string_view icon_path) {
  if (window == nullptr) return;
  const auto path = executable_dir() / std::filesystem::path(std::string(icon_path));
  const std::string shown = kv::core::escape_for_log(path.string());
  std::vector<unsigned char> bytes;
  // An embedded asset is preferred and the disk is read only when there is none; `path` then
  // serves just for the messages.
  if (const auto* asset = find_embedded_asset(icon_path)) {
    bytes.assign(asset->begin(), asset->end());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      kv::core::logger()->warn("window icon not found: {}", shown);
      return;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      kv::core::logger()->warn("window icon is empty: {}", shown);
      return;
    }
  }
  int w = 0;
  int h = 0;
  int channels = 0;
  // The final 4 forces RGBA output whatever the image holds, which is what the 32 bits and the row
  // length of w * 4 below rely on.
  unsigned char* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (pixels == nullptr) {
    kv::core::logger()->warn("failed to decode {}", shown);
    return;
  }
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) {
    kv::core::logger()->warn("SDL_CreateSurfaceFrom failed: {}", SDL_GetError());
  } else {
    // SDL2 reports no failure of the icon call.
    SDL_SetWindowIcon(window, surface);
    // The surface borrows the decoded pixels instead of copying them, so it is freed before they
    // are.
    SDL_FreeSurface(surface);
  }
  stbi_image_free(pixels);
}

EditorWindow::~EditorWindow() { destroy(); }

bool EditorWindow::create(const SavedWindowGeometry& saved, std::int32_t config_width,
                          std::int32_t config_height, std::string_view title,
                          std::string_view icon_path) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    kv::core::logger()->error("SDL_Init failed: {}", SDL_GetError());
    return false;
  }
  // Set only after SDL_Init succeeds, so destroy() quits SDL only if it was started here. A
  // failure further down leaves the clean-up to destroy().
  sdl_started_ = true;
  // SDL reads these attributes when it creates the window and the context, so they must be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

  std::vector<WindowRect> displays;
  std::vector<WindowRect> usable;
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_Rect r;
    // A display whose bounds cannot be read is left out of both lists, which keeps their indices
    // matched for plan_window. If SDL reports no displays, the lists stay empty and only the
    // largest window side limits the size.
    if (SDL_GetDisplayBounds(i, &r) != 0) continue;
    displays.push_back({r.x, r.y, r.w, r.h});
    SDL_Rect u;
    usable.push_back(SDL_GetDisplayUsableBounds(i, &u) == 0 ? WindowRect{u.x, u.y, u.w, u.h}
                                                            : displays.back());
  }
  const WindowPlan plan =
      plan_window(saved, config_width, config_height, displays, usable, kMinimumWindowSize);
  if (plan.raised) {
    const auto initial = initial_window_size(saved, config_width, config_height);
    kv::core::logger()->info(
        "saved window size {}x{} is below the smallest the editor lays out, "
        "{}x{}: opening at {}x{}",
        initial.width, initial.height, plan.minimum.width, plan.minimum.height, plan.size.width,
        plan.size.height);
  }
  if (plan.fitted_to) {
    const auto initial = initial_window_size(saved, config_width, config_height);
    kv::core::logger()->info(
        "saved window size {}x{} does not fit the usable area of display {} ({}x{} at {},{}): "
        "opening at {}x{}",
        initial.width, initial.height, plan.display, plan.fitted_to->width, plan.fitted_to->height,
        plan.fitted_to->x, plan.fitted_to->y, plan.size.width, plan.size.height);
  }
  const std::string caption(title);
  window_ = SDL_CreateWindow(
      caption.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, plan.size.width,
      plan.size.height,
      SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_OPENGL);
  if (window_ == nullptr) {
    kv::core::logger()->error("SDL_CreateWindow failed: {}", SDL_GetError());
    return false;
  }
  // The window manager keeps a resize by the user or another program at this size or above.
  SDL_SetWindowMinimumSize(window_, std::max(plan.minimum.width, 1),
                           std::max(plan.minimum.height, 1));
  // The move comes before the maximise, so that the window starts from its saved place. Only a
  // window that is not maximised records the place for show() to check.
  if (plan.place) {
    SDL_SetWindowPosition(window_, plan.geometry.x, plan.geometry.y);
    if (!saved.maximized) placed_at_ = WindowPoint{plan.geometry.x, plan.geometry.y};
  }
  if (saved.maximized) {
    SDL_MaximizeWindow(window_);
    // Takes in events the maximise has already caused, so the sizes read below can reflect them.
    SDL_PumpEvents();
  }
  set_window_icon(window_, icon_path);
  window_id_ = SDL_GetWindowID(window_);
  SDL_GL_GetDrawableSize(window_, &pixel_width_, &pixel_height_);
  WindowRect actual;
  SDL_GetWindowPosition(window_, &actual.x, &actual.y);
  SDL_GetWindowSize(window_, &actual.width, &actual.height);
  restored_ = restored_geometry(plan.geometry, actual);
  kv::core::logger()->info("window created: {}x{}", pixel_width_, pixel_height_);
  return true;
}

void EditorWindow::show() {
  if (window_ == nullptr) return;
  SDL_ShowWindow(window_);
  // Emptied as it is read, so the correction is tried only on the first show after create() and a
  // later show leaves the window where the user put it.
  const auto wanted = std::exchange(placed_at_, std::nullopt);
  if (!wanted) return;
  // The window manager's placement arrives as events: taken in here, they stay queued for the
  // event loop.
  SDL_PumpEvents();
  WindowPoint actual;
  SDL_GetWindowPosition(window_, &actual.x, &actual.y);
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  // Extents that are all 0 count as unknown even when the call succeeds, which selects the
  // moved-back position in frame_offset_correction.
  const bool frame_known = SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0 &&
                           (top != 0 || left != 0 || bottom != 0 || right != 0);
  const auto to = frame_offset_correction(*wanted, actual, frame_known);
  if (!to) return;
  kv::core::logger()->debug("window framed at {},{} instead of {},{}: moved back", actual.x,
                            actual.y, wanted->x, wanted->y);
  SDL_SetWindowPosition(window_, to->x, to->y);
}

bool EditorWindow::create_gl_context() {
  if (window_ == nullptr) return false;
  gl_context_ = SDL_GL_CreateContext(window_);
  if (gl_context_ == nullptr) return false;
  SDL_GL_MakeCurrent(window_, gl_context_);
  // Vertical sync paces the loop; a driver without it still runs.
  (void)SDL_GL_SetSwapInterval(1);
  // Read again because the drawable size may differ once a context exists.
  SDL_GL_GetDrawableSize(window_, &pixel_width_, &pixel_height_);
  return true;
}

void EditorWindow::destroy_gl_context() {
  if (gl_context_ == nullptr) return;
  // The context is released from this thread before it is deleted. The call needs window_, so this
  // must run before the window is destroyed; the null set afterwards makes a second call harmless.
  SDL_GL_MakeCurrent(window_, nullptr);
  SDL_GL_DeleteContext(gl_context_);
  gl_context_ = nullptr;
}

SDL_Cursor* WindowCursors::arrow() {
  if (arrow_ == nullptr) arrow_ = SDL_GetDefaultCursor();
  return arrow_;
}

SDL_Cursor* WindowCursors::crosshair() {
  // If SDL cannot make the cursor, the null is returned and the next call tries again.
  if (crosshair_ == nullptr) crosshair_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
  return crosshair_;
}

void WindowCursors::release() {
  if (crosshair_ != nullptr) SDL_FreeCursor(crosshair_);
  crosshair_ = nullptr;
  // Only forgotten, not freed, because the default cursor belongs to SDL.
  arrow_ = nullptr;
}

void EditorWindow::destroy() {
  // Cursors and context go first, while the window and SDL still exist. Each step checks and
  // clears its own state, so a repeated call, or one after a failed create(), releases only what
  // is left.
  cursors_.release();
  destroy_gl_context();
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
  if (sdl_started_) {
    SDL_Quit();
    sdl_started_ = false;
  }
}

WindowSize EditorWindow::drawable_size() const {
  // Stays 0x0 when there is no window, which resize_needed answers with false.
  WindowSize s;
  if (window_ != nullptr) SDL_GL_GetDrawableSize(window_, &s.width, &s.height);
  return s;
}

void EditorWindow::swap() const {
  if (window_ != nullptr) SDL_GL_SwapWindow(window_);
}

}  // namespace kv::editor
