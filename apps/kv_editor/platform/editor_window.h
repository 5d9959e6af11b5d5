#pragma once
// The editor's program window: where it opens (saved geometry against the displays there are),
// its icon, its OpenGL context, and the display-scale and resize rules, the rules as pure
// functions so they are testable without a display.
//
//   SavedWindowGeometry, WindowRect      the preferences' window values, a display's bounds
//   initial_window_size .. resize_needed the rules
//   plan_window, frame_offset_correction where the window opens and how it gets there
//   executable_dir, set_window_icon      program-relative folders, the icon
//   WindowCursors                        the pointer shapes the canvas tools switch between
//   EditorWindow                         SDL start, window and GL context; released in order

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

struct SDL_Cursor;
struct SDL_Window;

namespace kv::editor {

struct SavedWindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool maximized = false;
};

struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// Each side is the saved one when above 0, else the configured one.
WindowSize initial_window_size(const SavedWindowGeometry& saved, std::int32_t config_width,
                               std::int32_t config_height);

// The first display that the saved rectangle overlaps by at least 50 pixels both ways; none when
// the saved size is not positive. The overlaps are summed in 64 bits: the file takes any 32-bit
// value.
std::optional<std::size_t> restore_display_index(const SavedWindowGeometry& saved,
                                                 std::span<const WindowRect> displays);

// The largest side of a window that the window layer creates.
inline constexpr std::int32_t kLargestWindowSide = 16384;

struct WindowPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};

// The smallest window the editor's layout is checked at (the panes, the workspace tabs and the
// status bar's texts all fit, and the canvas keeps its room). Below it the canvas got no pixels
// and the status bar's texts ran into each other.
inline constexpr WindowSize kMinimumWindowSize{1024, 600};

// How the window opens. `geometry` is the saved geometry as it is used: its sides (those above 0)
// are the window's size and its place is where the window goes.
struct WindowPlan {
  SavedWindowGeometry geometry;
  WindowSize size;
  // The size the window may not be made smaller than: the minimum asked for, cut down to the
  // usable area (a display smaller than it still holds the whole window).
  WindowSize minimum;
  // The saved (or configured) size was below `minimum` and was raised to it.
  bool raised = false;
  // A display holds the saved rectangle (restore_display_index): the window is moved to
  // `geometry`'s place; otherwise the system places it.
  bool place = false;
  // The saved (or configured) size did not fit the usable area of display `display`, so it was
  // cut down to fit; the area it was fitted to.
  std::optional<WindowRect> fitted_to;
  std::size_t display = 0;
};

// The window's size is the initial size raised to `minimum` and cut down to the usable area of
// the display that holds the saved rectangle (the first display when none does; the largest side
// the window layer creates when there is no display at all): a size the system refuses must not
// keep the editor from starting, nor a size too small to lay the editor out in. A window that
// was cut down and is placed is moved into that area. `usable` holds each display's usable area,
// in the order of `displays`.
WindowPlan plan_window(const SavedWindowGeometry& saved, std::int32_t config_width,
                       std::int32_t config_height, std::span<const WindowRect> displays,
                       std::span<const WindowRect> usable, WindowSize minimum = {});

// A window manager that frames the window may put its frame, title bar and all, where the window
// asked to be, so the window itself lies lower by the frame's extents. Where to ask for the
// window to be instead: none when it lies where `wanted`. A window layer that knows the frame's
// extents (`frame_known`) moves the window itself to the place it is given, so `wanted` again;
// one that does not moves the frame there, so the place is moved back by the offset seen.
std::optional<WindowPoint> frame_offset_correction(WindowPoint wanted, WindowPoint actual,
                                                   bool frame_known);

// The non-maximised geometry to remember: the saved one when the window reopened maximised from
// a saved size, else the window's actual position and logical size.
WindowRect restored_geometry(const SavedWindowGeometry& saved, WindowRect actual);

// A reported display scale that is not finite and positive counts as 1.0.
float effective_display_scale(float reported);
// What "window.maximized" saves for the window's flags (SDL_GetWindowFlags): maximised and not
// minimised, so that a window minimised from maximised comes back at its normal geometry.
bool saved_as_maximized(std::uint32_t window_flags);

// The user's ui_scale preference; not finite and positive counts as 1.0.
float effective_ui_scale(float preference);
// The factor to rescale the GUI by when the display scale changes; none when the reported
// scale is not positive or equals the current one.
std::optional<float> display_scale_ratio(float current, float reported);
// Whether a pixel size reported for the window calls for a back-buffer reset.
bool resize_needed(std::int32_t width, std::int32_t height, std::int32_t current_width,
                   std::int32_t current_height);

// The directory of the running program (/proc/self/exe without its last component).
std::filesystem::path executable_dir();

// Sets the window icon from the file `icon_path` under the program's folder; a warning for each
// problem, never a failure.
void set_window_icon(SDL_Window* window, std::string_view icon_path);

// SDL's default arrow and the crosshair, each made on first use. The window that started SDL
// owns them and frees the one it made before SDL quits: a cursor kept past that would name one
// of an SDL that is gone (a later start in the same process would refuse it).
class WindowCursors {
 public:
  WindowCursors() = default;
  WindowCursors(const WindowCursors&) = delete;
  WindowCursors& operator=(const WindowCursors&) = delete;

  // SDL's own default cursor; SDL frees it.
  SDL_Cursor* arrow();
  SDL_Cursor* crosshair();
  // Frees what was made; the next use makes them again.
  void release();

 private:
  SDL_Cursor* arrow_ = nullptr;
  SDL_Cursor* crosshair_ = nullptr;
};

// SDL's video subsystem, the program window and its OpenGL 3.3 core context.
class EditorWindow {
 public:
  EditorWindow() = default;
  // Releases the context, the window and SDL, in that order.
  ~EditorWindow();
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  // SDL start and a hidden, resizable window at the saved geometry (plan_window), never smaller
  // than kMinimumWindowSize where the display holds that; false (logged) when the editor cannot
  // start.
  bool create(const SavedWindowGeometry& saved, std::int32_t config_width,
              std::int32_t config_height, std::string_view title, std::string_view icon_path);
  // Shows the window; when it was placed at a saved position and a window manager's frame put
  // it elsewhere, moves it back to that position (frame_offset_correction).
  void show();
  // The OpenGL 3.3 core context, current on this thread, with vertical sync when offered.
  bool create_gl_context();
  void destroy_gl_context();
  // Frees the cursors, destroys the context and the window, then quits SDL; safe from any
  // state.
  void destroy();

  SDL_Window* window() const { return window_; }
  // The pointer shapes over this window, valid until destroy().
  WindowCursors& cursors() { return cursors_; }
  std::uint32_t window_id() const { return window_id_; }
  std::int32_t pixel_width() const { return pixel_width_; }
  std::int32_t pixel_height() const { return pixel_height_; }
  void set_pixel_size(std::int32_t width, std::int32_t height) {
    pixel_width_ = width;
    pixel_height_ = height;
  }
  // The window's current pixel size as SDL reports it.
  WindowSize drawable_size() const;
  const WindowRect& restored() const { return restored_; }
  void swap() const;

 private:
  bool sdl_started_ = false;
  SDL_Window* window_ = nullptr;
  WindowCursors cursors_;
  void* gl_context_ = nullptr;
  std::uint32_t window_id_ = 0;
  std::int32_t pixel_width_ = 0;
  std::int32_t pixel_height_ = 0;
  WindowRect restored_;
  // The saved position the window was moved to, until it is shown.
  std::optional<WindowPoint> placed_at_;
};

}  // namespace kv::editor
