// The editor's own file picker, in the real editor under its own X server on a desktop without
// the system's file dialog (no zenity on the path): Ctrl+O shows the picker and opens the file
// typed into it, Ctrl+Shift+S saves the project where the picker says, and Cancel or Escape
// closes it with nothing opened, after which it opens again; a message the picker gives (a name
// missing, a folder that is not there) shows whole inside it, with its buttons whole below it and
// taking clicks, in the default window and in the smallest one. A double click on a folder opens
// it and takes nothing, and a double click on a project opens it even when the editor takes the
// second press long after it was made. The picker's place comes from a headless layout of the
// editor's own drawing.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/editor_window.h"
#include "widgets/file_picker.h"
#include "widgets/tests/draw_list_probe.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr const char* kDash = " \xE2\x80\x94 ";  // before the document's name in the title

// Where the picker shows its name field's label, the field, and Cancel.
struct PickerPlaces {
  std::vector<GlyphBox> label;
  std::pair<int, int> field;
  std::pair<int, int> cancel;
};

PickerPlaces picker_places(int width, int height, bool save) {
  PickerPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  ed::FilePicker picker(save ? "Save Project As" : "Open Project", save,
                        {{"Lumaro project (*.lmx)", "lmx"}, {"All files", "*"}}, {});
  for (int i = 0; i < 3; ++i) gui.frame([&] { (void)picker.draw(); });
  places.label = gui.glyph_boxes(U"File name");
  if (!places.label.empty()) {
    // The field lies left of its label, on its row.
    const auto& [lo, hi] = places.label.front();
    places.field = {static_cast<int>(lo.x) - 60, static_cast<int>((lo.y + hi.y) / 2.0F)};
  }
  if (const auto at = gui.text_centre(U"Cancel")) places.cancel = *at;
  return places;
}

// The picker laid out headless in `folder` with `name` in its field: the folder's path above
// the listing, the name in the field (none for no name) and the middle of each entry's label.
struct PickerListingPlaces {
  std::vector<GlyphBox> folder;
  std::vector<GlyphBox> name;
  std::map<std::string, std::pair<int, int>> entries;
};

PickerListingPlaces picker_listing_places(int width, int height, bool save, const fs::path& folder,
                                          const std::string& name) {
  const auto wide = [](const std::string& text) {
    return std::u32string(text.begin(), text.end());
  };
  PickerListingPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  ed::FilePicker picker(save ? "Save Project As" : "Open Project", save,
                        {{"Lumaro project (*.lmx)", "lmx"}, {"All files", "*"}}, folder);
  picker.set_name(name);
  for (int i = 0; i < 3; ++i) gui.frame([&] { (void)picker.draw(); });
  places.folder = gui.glyph_boxes(wide(picker.folder().string()));
  if (!name.empty()) places.name = gui.glyph_boxes(wide(name));
  for (const auto& entry : picker.entries()) {
    const std::string label = entry.is_folder ? entry.name + "/" : entry.name;
    if (const auto at = gui.text_centre(wide(label))) places.entries[label] = *at;
  }
  return places;
}

// The colour of one pixel of the window, read on its own: quick enough to poll between two of
// the editor's frames.
std::optional<std::uint32_t> picker_pixel(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const auto rgb = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFU;
  XDestroyImage(image);
  return rgb;
}

std::pair<int, int> centre_of(const GlyphBox& box) {
  return {static_cast<int>(std::lround((box.first.x + box.second.x) / 2.0F)),
          static_cast<int>(std::lround((box.first.y + box.second.y) / 2.0F))};
}

// The frames of Save and Cancel, and the picker's padding below them.
struct PickerButtons {
  GlyphBox save;
  GlyphBox cancel;
  float padding = 0.0F;
};

std::optional<PickerButtons> picker_buttons(const HeadlessEditorGui& gui) {
  const auto labels = gui.glyph_boxes(U"SaveCancel");
  if (labels.size() != 10) return std::nullopt;
  const auto frame = [](const GlyphBox& first, const GlyphBox& last) -> std::optional<GlyphBox> {
    const auto fill = kv::editor::testing::fill_behind(
        *ImGui::GetDrawData(), ImGui::GetColorU32(ImGuiCol_Button), first.first, last.second);
    if (fill.count == 0) return std::nullopt;
    return GlyphBox(ImVec2(fill.min_x, fill.min_y), ImVec2(fill.max_x, fill.max_y));
  };
  const auto save = frame(labels[0], labels[3]);
  const auto cancel = frame(labels[4], labels[9]);
  if (!save || !cancel) return std::nullopt;
  return PickerButtons{*save, *cancel, ImGui::GetStyle().WindowPadding.y};
}

// The Save As picker laid out headless before and after Save is pressed with `typed` as the
// name: its buttons each time, the message it then shows, and its buttons once the name is
// `retyped` (the message gone with the old name).
struct MessagePlaces {
  std::optional<PickerButtons> before;
  std::string message;
  std::vector<GlyphBox> message_glyphs;  // empty unless the whole message was drawn
  std::optional<PickerButtons> after;
  std::optional<PickerButtons> retyped;
};

MessagePlaces message_places(int width, int height, const std::string& typed,
                             const std::string& retyped = "x.lmx") {
  MessagePlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  ed::FilePicker picker("Save Project As", true,
                        {{"Lumaro project (*.lmx)", "lmx"}, {"All files", "*"}}, {});
  const auto draw = [&] { (void)picker.draw(); };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  places.before = picker_buttons(gui);
  picker.set_name(typed);
  (void)picker.accept();
  places.message = picker.error();
  // As many frames as a person waits: the first draws the message into the picker as it was.
  for (int i = 0; i < 4; ++i) gui.frame(draw);
  places.message_glyphs =
      gui.glyph_boxes(std::u32string(places.message.begin(), places.message.end()));
  places.after = picker_buttons(gui);
  picker.set_name(retyped);
  for (int i = 0; i < 4; ++i) gui.frame(draw);
  places.retyped = picker_buttons(gui);
  return places;
}

// Whether the headless layout showed `message` whole, with Save and Cancel laid out before it,
// under it and once the name was typed again.
::testing::AssertionResult laid_out(const MessagePlaces& places, const std::string& message) {
  if (places.message != message) {
    return ::testing::AssertionFailure() << "the message was \"" << places.message << "\"";
  }
  if (!places.before || !places.after || !places.retyped) {
    return ::testing::AssertionFailure() << "Save and Cancel were not laid out";
  }
  if (places.message_glyphs.empty()) {
    return ::testing::AssertionFailure() << "the message was not laid out whole";
  }
  return ::testing::AssertionSuccess();
}

// The rows a text was laid out on: a glyph left of the one before starts a row.
int rows_of(const std::vector<GlyphBox>& glyphs) {
  int rows = glyphs.empty() ? 0 : 1;
  for (std::size_t k = 1; k < glyphs.size(); ++k) {
    rows += glyphs[k].first.x < glyphs[k - 1].first.x ? 1 : 0;
  }
  return rows;
}

// Whether the window shows a button whole inside the picker: its fill from its top to its bottom
// down two columns clear of its rounded corners, and the picker's own surface for the padding's
// depth below it. Says what it found otherwise.
bool button_whole(const Grab& g, const GlyphBox& frame, float padding, std::string* why) {
  if (frame.first.x < 0.0F || frame.first.y < 0.0F ||
      frame.second.x + 1.0F > static_cast<float>(g.width) ||
      frame.second.y + padding > static_cast<float>(g.height)) {
    *why = "it lies outside the window, down to " + std::to_string(frame.second.y);
    return false;
  }
  const std::uint32_t fill = kv::editor::ui::dark_palette().surface_raised;
  const std::uint32_t surface = kv::editor::ui::dark_palette().surface;
  const int top = static_cast<int>(std::ceil(frame.first.y)) + 1;
  const int bottom = static_cast<int>(std::floor(frame.second.y)) - 1;
  for (const int x : {static_cast<int>(frame.first.x) + 5, static_cast<int>(frame.second.x) - 5}) {
    for (int y = top; y <= bottom; ++y) {
      if (channel_distance(g.at(x, y), fill) > 2) {
        *why = "the button's fill ends at " + std::to_string(x) + "," + std::to_string(y);
        return false;
      }
    }
    for (int y = bottom + 3; y < static_cast<int>(frame.second.y + padding) - 1; ++y) {
      if (channel_distance(g.at(x, y), surface) > 2) {
        *why = "no picker below the button at " + std::to_string(x) + "," + std::to_string(y);
        return false;
      }
    }
  }
  return true;
}

class InAppFilePickerWindow : public EditorProgramFixture {
 protected:
  void SetUp() override {
    EditorProgramFixture::SetUp();
    plan_ = dir_.path() / "plan.lmx";
    other_ = dir_.path() / "other.lmx";
    write_wall_project(plan_);
    write_wall_project(other_);
  }

  // The editor on `plan_` with the performance HUD on (its picture changes with every frame).
  void start_without_system_dialog() {
    {
      // A path where no zenity is: the editor picks its own dialog at start.
      const kv::test::ScopedEnv path("PATH", "/usr/sbin:/sbin");
      ASSERT_NO_FATAL_FAILURE(start_shown_on(plan_, shown_));
    }
    input_.emplace(display_.get(), shown_.window);
    input_->key(XK_p, XK_Control_L, XK_Alt_L);
  }

  bool picker_shown(const PickerPlaces& places, bool shown) {
    std::optional<Grab> last;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      last = grab(display_.get(), shown_.window);
      if (last && text_drawn(*last, places.label) == shown) {
        if (shown) write_png(*last, "in-app-file-picker.png");
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (last)
      write_png(*last, shown ? "in-app-file-picker-none.png" : "in-app-file-picker-stays.png");
    return false;
  }

  bool title_ends(const std::string& tail) {
    return wait_for_title(
        display_.get(), shown_.window, [&](const std::string& t) { return t.ends_with(tail); },
        &last_title_);
  }

  // Types `path` into the picker's name field and takes it with Enter.
  void choose(const PickerPlaces& places, const fs::path& path) {
    ASSERT_NO_FATAL_FAILURE(click_into_field(places));
    input_->type_text(path.string());
    input_->key(XK_Return);
  }

  // A click in the name field. The field takes typed text from the frame after the one the
  // click made it active in: a few frames go by first (the performance HUD changes the picture
  // with each one).
  void click_into_field(const PickerPlaces& places) {
    input_->click(places.field.first, places.field.second);
    const auto since = grab(display_.get(), shown_.window);
    ASSERT_TRUE(since && wait_for_picture_changes(display_.get(), shown_.window, *since, 3, 60s))
        << "no frames drawn";
  }

  // What a hand does to put `text` in the name field: a click in it, Ctrl+A, Backspace, and the
  // text typed.
  void retype(const PickerPlaces& places, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(click_into_field(places));
    input_->key(XK_a, XK_Control_L);
    input_->key(XK_BackSpace);
    if (!text.empty()) input_->type_text(text);
  }

  // Presses Save at `save` and takes the pointer off the picker; then waits until the window
  // shows the picker's message and has drawn a few frames more. That picture, kept as `png`.
  std::optional<Grab> press_save_for_message(const GlyphBox& save, const MessagePlaces& places,
                                             const std::string& png) {
    const auto [x, y] = centre_of(save);
    input_->click(x, y);
    input_->move(4, shown_.first->height / 2);
    const auto seen = wait_for_frame(display_.get(), shown_.window, 60s, [&](const Grab& g) {
      return text_drawn(g, places.message_glyphs);
    });
    const bool later =
        seen && wait_for_picture_changes(display_.get(), shown_.window, *seen, 3, 60s);
    auto last = grab(display_.get(), shown_.window);
    if (last) write_png(*last, png);
    if (!later) return std::nullopt;
    return last;
  }

  // Save pressed for `places`' message: the window shows it with Save and Cancel whole below it
  // (the picture kept as `png`).
  void show_message_with_buttons_whole(const MessagePlaces& places, const std::string& png) {
    const auto shown = press_save_for_message(places.before->save, places, png);
    ASSERT_TRUE(shown) << "no whole message after Save\n" << shown_.run->out();
    std::string why;
    EXPECT_TRUE(button_whole(*shown, places.after->save, places.after->padding, &why))
        << "Save: " << why;
    EXPECT_TRUE(button_whole(*shown, places.after->cancel, places.after->padding, &why))
        << "Cancel: " << why;
  }

  // Cancel clicked where the picker shows it under its message: the picker goes and the
  // document stays `plan_`.
  void cancel_under_message(const PickerPlaces& picker, const MessagePlaces& places) {
    const auto [x, y] = centre_of(places.after->cancel);
    input_->click(x, y);
    ASSERT_TRUE(picker_shown(picker, false)) << "Cancel was not taken\n" << shown_.run->out();
    EXPECT_TRUE(title_ends(std::string(kDash) + "plan.lmx")) << last_title_;
  }

  // The name typed again as `kept`, the message gone with the old one, and Save clicked: the
  // project is written there and is that document now.
  void save_as_retyped(const PickerPlaces& picker, const MessagePlaces& places,
                       const fs::path& kept) {
    ASSERT_NO_FATAL_FAILURE(retype(picker, kept.string()));
    const auto [x, y] = centre_of(places.retyped->save);
    input_->click(x, y);
    ASSERT_TRUE(picker_shown(picker, false)) << "Save was not taken\n" << shown_.run->out();
    EXPECT_TRUE(title_ends(std::string(kDash) + kept.filename().string())) << last_title_;
    EXPECT_NE(read_all(kept).find("\"Wall 1\""), std::string::npos) << read_all(kept);
  }

  // A shortcut given with the pointer on the canvas.
  void shortcut(KeySym key, KeySym second_modifier = NoSymbol) {
    input_->move(shown_.place->x + shown_.place->width / 2,
                 shown_.place->y + shown_.place->height / 2);
    input_->key(key, XK_Control_L, second_modifier);
  }

  // A folder to pick in: "many/" with twelve projects, then the projects a, b and c.
  fs::path make_pick_folder() {
    const fs::path pick = dir_.path() / "pick";
    fs::create_directories(pick / "many");
    for (int i = 1; i <= 12; ++i) {
      write_wall_project(pick / "many" /
                         ((i < 10 ? "file_0" : "file_") + std::to_string(i) + ".lmx"));
    }
    for (const char* name : {"a.lmx", "b.lmx", "c.lmx"}) write_wall_project(pick / name);
    return pick;
  }

  // Whether the window shows `glyphs`, within a minute.
  bool picker_shows(const std::vector<GlyphBox>& glyphs) {
    return wait_for_frame(display_.get(), shown_.window, 60s,
                          [&](const Grab& g) { return text_drawn(g, glyphs); })
        .has_value();
  }

  // The picker asked for with Ctrl+`key` (and `second_modifier`), then the folder `folder`
  // typed into its name field and taken with Enter: the picker shows it as `in_folder` says.
  void picker_in(const PickerPlaces& places, KeySym key, KeySym second_modifier,
                 const fs::path& folder, const PickerListingPlaces& in_folder) {
    shortcut(key, second_modifier);
    ASSERT_TRUE(picker_shown(places, true)) << "no picker\n" << shown_.run->out();
    ASSERT_NO_FATAL_FAILURE(choose(places, folder));
    ASSERT_TRUE(picker_shows(in_folder.folder)) << "the picker did not open " << folder << "\n"
                                                << shown_.run->out();
  }

  fs::path plan_;
  fs::path other_;
  Started shown_;
  std::optional<FakeInput> input_;
  std::string last_title_;
};

TEST_F(InAppFilePickerWindow, OpensSavesAsAndCancelsWithoutTheSystemDialog) {
  ASSERT_NO_FATAL_FAILURE(start_without_system_dialog());
  const int width = shown_.first->width;
  const int height = shown_.first->height;
  const PickerPlaces open = picker_places(width, height, false);
  const PickerPlaces save = picker_places(width, height, true);
  ASSERT_FALSE(open.label.empty()) << "the picker was not laid out";
  ASSERT_GT(open.cancel.first, 0) << "Cancel was not laid out";
  ASSERT_TRUE(title_ends(std::string(kDash) + "plan.lmx")) << last_title_;

  // Open: the file typed in is opened.
  shortcut(XK_o);
  ASSERT_TRUE(picker_shown(open, true)) << "Ctrl+O showed no picker\n" << shown_.run->out();
  ASSERT_NO_FATAL_FAILURE(choose(open, other_));
  ASSERT_TRUE(picker_shown(open, false)) << "the picker stays\n" << shown_.run->out();
  EXPECT_TRUE(title_ends(std::string(kDash) + "other.lmx")) << last_title_;

  // Save As: the project is written where the picker says, and is that document now.
  const fs::path saved = dir_.path() / "saved.lmx";
  shortcut(XK_s, XK_Shift_L);
  ASSERT_TRUE(picker_shown(save, true)) << "Ctrl+Shift+S showed no picker\n" << shown_.run->out();
  ASSERT_NO_FATAL_FAILURE(choose(save, saved));
  ASSERT_TRUE(picker_shown(save, false)) << "the picker stays\n" << shown_.run->out();
  EXPECT_TRUE(title_ends(std::string(kDash) + "saved.lmx")) << last_title_;
  EXPECT_NE(read_all(saved).find("\"Wall 1\""), std::string::npos) << read_all(saved);

  // Cancel, then Escape: nothing opened, and the picker comes again each time it is asked for.
  shortcut(XK_o);
  ASSERT_TRUE(picker_shown(open, true)) << "no picker after a save\n" << shown_.run->out();
  input_->click(open.cancel.first, open.cancel.second);
  ASSERT_TRUE(picker_shown(open, false)) << "Cancel was not taken\n" << shown_.run->out();
  shortcut(XK_o);
  ASSERT_TRUE(picker_shown(open, true)) << "no picker after a cancel\n" << shown_.run->out();
  input_->key(XK_Escape);
  ASSERT_TRUE(picker_shown(open, false)) << "Escape was not taken\n" << shown_.run->out();
  EXPECT_TRUE(title_ends(std::string(kDash) + "saved.lmx")) << last_title_;

  shown_.run->send_signal(SIGTERM);
  EXPECT_EQ(shown_.run->wait_exit(120s), 0) << shown_.run->out() << shown_.run->err();
}

// A person's Save As with no name, then with a folder that is not there: each message shows
// whole in the picker, which grows to hold it (the long path wrapped inside its width), and Save
// and Cancel stay whole inside it below the message and still do their work (Save once the name
// is typed again, which takes the message away).
TEST_F(InAppFilePickerWindow, AMessageGrowsThePickerWithItsButtonsWholeAndWorking) {
  ASSERT_NO_FATAL_FAILURE(start_without_system_dialog());
  const int width = shown_.first->width;
  const int height = shown_.first->height;
  const PickerPlaces save = picker_places(width, height, true);
  const MessagePlaces no_name = message_places(width, height, "");
  ASSERT_FALSE(save.label.empty()) << "the picker was not laid out";
  ASSERT_TRUE(laid_out(no_name, "Type a file name."));
  ASSERT_TRUE(title_ends(std::string(kDash) + "plan.lmx")) << last_title_;

  // No name: the message, both buttons whole below it; Cancel closes the picker.
  shortcut(XK_s, XK_Shift_L);
  ASSERT_TRUE(picker_shown(save, true)) << "Ctrl+Shift+S showed no picker\n" << shown_.run->out();
  ASSERT_NO_FATAL_FAILURE(retype(save, ""));
  ASSERT_NO_FATAL_FAILURE(
      show_message_with_buttons_whole(no_name, "in-app-file-picker-no-name.png"));
  ASSERT_NO_FATAL_FAILURE(cancel_under_message(save, no_name));

  // A folder that is not there, its path far wider than the picker: the message wraps inside
  // it, the buttons stay whole below; Save then takes a name that works.
  const fs::path missing = dir_.path() / "projects-kept-for-the-long-winter-survey" /
                           "second-floor-north-wing" / "scans-before-the-walls-were-moved" /
                           "not-made-yet";
  const fs::path kept = dir_.path() / "kept.lmx";
  const MessagePlaces no_folder =
      message_places(width, height, (missing / "plan.lmx").string(), kept.string());
  ASSERT_TRUE(laid_out(no_folder, "No such folder: " + missing.string()));
  EXPECT_GE(rows_of(no_folder.message_glyphs), 2) << "the long message is not wrapped";
  shortcut(XK_s, XK_Shift_L);
  ASSERT_TRUE(picker_shown(save, true)) << "no picker after a cancel\n" << shown_.run->out();
  ASSERT_NO_FATAL_FAILURE(retype(save, (missing / "plan.lmx").string()));
  ASSERT_NO_FATAL_FAILURE(
      show_message_with_buttons_whole(no_folder, "in-app-file-picker-no-such-folder.png"));
  ASSERT_NO_FATAL_FAILURE(save_as_retyped(save, no_folder, kept));

  shown_.run->send_signal(SIGTERM);
  EXPECT_EQ(shown_.run->wait_exit(120s), 0) << shown_.run->out() << shown_.run->err();
}

// A person who made the window the smallest the editor allows between two pickers: the picker
// opens centred in it, not where it stood in the larger window, and a message of three rows or
// more (a name of some 170 characters in a folder that is not there) leaves Save and Cancel whole
// inside the window, each doing its work.
TEST_F(InAppFilePickerWindow, AtTheSmallestWindowALongMessageLeavesSaveAndCancelWithinReach) {
  ASSERT_NO_FATAL_FAILURE(start_without_system_dialog());
  const PickerPlaces large = picker_places(shown_.first->width, shown_.first->height, true);
  ASSERT_GT(large.cancel.first, 0) << "Cancel was not laid out";
  ASSERT_TRUE(title_ends(std::string(kDash) + "plan.lmx")) << last_title_;
  shortcut(XK_s, XK_Shift_L);
  ASSERT_TRUE(picker_shown(large, true)) << "Ctrl+Shift+S showed no picker\n" << shown_.run->out();
  input_->click(large.cancel.first, large.cancel.second);
  ASSERT_TRUE(picker_shown(large, false)) << "Cancel was not taken\n" << shown_.run->out();

  // The window made 1024 x 600; the canvas is where the editor logs it at that size.
  const int width = kv::editor::kMinimumWindowSize.width;
  const int height = kv::editor::kMinimumWindowSize.height;
  read_output(*shown_.run);
  const std::size_t log_from = shown_.run->out().size();
  XResizeWindow(display_.get(), shown_.window, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
  XFlush(display_.get());
  const auto smaller = wait_for_frame(display_.get(), shown_.window, 120s, [&](const Grab& g) {
    read_output(*shown_.run);
    shown_.place = logged_canvas(shown_.run->out().substr(log_from));
    return g.width == width && g.height == height && shown_.place.has_value();
  });
  ASSERT_TRUE(smaller) << "the window did not become " << width << "x" << height << "\n"
                       << shown_.run->out();

  const PickerPlaces small = picker_places(width, height, true);
  ASSERT_FALSE(small.label.empty()) << "the picker was not laid out";
  const fs::path missing = dir_.path() / "survey-of-the-eastern-halls-kept-for-the-long-winter" /
                           "second-floor-north-wing-after-the-refit" /
                           "scans-before-the-walls-were-moved-again" / "not-made-yet";
  const std::string typed = (missing / "plan.lmx").string();
  const fs::path kept = dir_.path() / "kept.lmx";
  const MessagePlaces no_folder = message_places(width, height, typed, kept.string());
  ASSERT_GE(typed.size(), 160U) << typed;
  ASSERT_TRUE(laid_out(no_folder, "No such folder: " + missing.string()));
  ASSERT_GE(rows_of(no_folder.message_glyphs), 3) << "the message takes fewer than three rows";

  // The message, then Cancel.
  shortcut(XK_s, XK_Shift_L);
  ASSERT_TRUE(picker_shown(small, true))
      << "Ctrl+Shift+S showed no picker centred in the smaller window\n"
      << shown_.run->out();
  ASSERT_NO_FATAL_FAILURE(retype(small, typed));
  ASSERT_NO_FATAL_FAILURE(
      show_message_with_buttons_whole(no_folder, "in-app-file-picker-smallest.png"));
  ASSERT_NO_FATAL_FAILURE(cancel_under_message(small, no_folder));

  // The message again, then Save with a name that works.
  shortcut(XK_s, XK_Shift_L);
  ASSERT_TRUE(picker_shown(small, true)) << "no picker after a cancel\n" << shown_.run->out();
  ASSERT_NO_FATAL_FAILURE(retype(small, typed));
  ASSERT_NO_FATAL_FAILURE(
      show_message_with_buttons_whole(no_folder, "in-app-file-picker-smallest-again.png"));
  ASSERT_NO_FATAL_FAILURE(save_as_retyped(small, no_folder, kept));

  shown_.run->send_signal(SIGTERM);
  EXPECT_EQ(shown_.run->wait_exit(120s), 0) << shown_.run->out() << shown_.run->err();
}

// A person who double-clicks a folder, as in a desktop's file dialog: the first click opens it
// and the second press, which falls on whatever the folder shows there (a project), does
// nothing. In Open and in Save As the picker stays open in that folder, nothing is opened or
// asked about, and the name field keeps what it had.
TEST_F(InAppFilePickerWindow, ADoubleClickOnAFolderOpensItAndTakesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_without_system_dialog());
  const fs::path pick = make_pick_folder();
  const int width = shown_.first->width;
  const int height = shown_.first->height;
  ASSERT_TRUE(title_ends(std::string(kDash) + "plan.lmx")) << last_title_;
  struct Case {
    const char* what;
    bool save;
    KeySym key;
    KeySym second_modifier;
    std::string name;
  };
  const std::vector<Case> cases = {{"Open", false, XK_o, NoSymbol, ""},
                                   {"Save As", true, XK_s, XK_Shift_L, "keep.lmx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PickerPlaces places = picker_places(width, height, c.save);
    const auto in_pick = picker_listing_places(width, height, c.save, pick, c.name);
    const auto in_many = picker_listing_places(width, height, c.save, pick / "many", c.name);
    ASSERT_FALSE(in_pick.folder.empty() || in_many.folder.empty()) << "no listing laid out";
    ASSERT_EQ(in_pick.entries.count("many/"), 1U);
    ASSERT_NO_FATAL_FAILURE(picker_in(places, c.key, c.second_modifier, pick, in_pick));
    if (!c.name.empty()) {
      ASSERT_NO_FATAL_FAILURE(retype(places, c.name));
      ASSERT_TRUE(picker_shows(in_pick.name)) << "the name typed is not shown";
    }

    const auto [x, y] = in_pick.entries.at("many/");
    input_->double_click(x, y);
    ASSERT_TRUE(picker_shows(in_many.folder)) << "the folder did not open\n" << shown_.run->out();
    // Frames enough for the second press and its release to have been taken.
    const auto since = grab(display_.get(), shown_.window);
    ASSERT_TRUE(since && wait_for_picture_changes(display_.get(), shown_.window, *since, 4, 60s));
    const auto after = grab(display_.get(), shown_.window);
    ASSERT_TRUE(after);
    write_png(*after, std::string("in-app-file-picker-double-click-folder-") +
                          (c.save ? "save.png" : "open.png"));
    EXPECT_TRUE(text_drawn(*after, in_many.folder)) << "the picker does not show the folder";
    if (!c.name.empty()) {
      EXPECT_TRUE(text_drawn(*after, in_many.name)) << "the name field changed";
    }
    EXPECT_TRUE(title_of(display_.get(), shown_.window).ends_with(std::string(kDash) + "plan.lmx"))
        << "something was opened";
    input_->key(XK_Escape);
    ASSERT_TRUE(picker_shown(places, false)) << "Escape was not taken\n" << shown_.run->out();
  }
  EXPECT_TRUE(title_ends(std::string(kDash) + "plan.lmx")) << last_title_;
  EXPECT_FALSE(fs::exists(pick / "keep.lmx"));

  shown_.run->send_signal(SIGTERM);
  EXPECT_EQ(shown_.run->wait_exit(120s), 0) << shown_.run->out() << shown_.run->err();
}

// A double click is counted by when its presses were made, not by when the editor took them.
// The editor takes the first press of a double click on a project and is then stopped; the
// second press comes 200 ms after the first, and the editor goes on 600 ms or a second later:
// the project opens. Two clicks 700 ms apart are two clicks, and open nothing.
TEST_F(InAppFilePickerWindow, ADoubleClickCountsByWhenThePressesWereMadeNotWhenTaken) {
  ASSERT_NO_FATAL_FAILURE(start_without_system_dialog());
  const fs::path pick = make_pick_folder();
  const int width = shown_.first->width;
  const int height = shown_.first->height;
  const PickerPlaces open = picker_places(width, height, false);
  const auto in_pick = picker_listing_places(width, height, false, pick, "");
  ASSERT_FALSE(in_pick.folder.empty()) << "no listing laid out";
  ASSERT_TRUE(title_ends(std::string(kDash) + "plan.lmx")) << last_title_;
  struct Case {
    const char* what;
    const char* project;
    std::chrono::milliseconds apart;
    std::chrono::milliseconds stopped_after;  // after the second press
    bool opens;
  };
  const std::vector<Case> cases = {
      {"200 ms apart, going on 600 ms later", "a.lmx", 200ms, 600ms, true},
      {"200 ms apart, going on a second later", "b.lmx", 200ms, 1000ms, true},
      {"700 ms apart", "c.lmx", 700ms, 600ms, false},
  };
  std::string document = "plan.lmx";
  const std::uint32_t held = kv::editor::ui::dark_palette().surface_active;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(picker_in(open, XK_o, NoSymbol, pick, in_pick));
    ASSERT_EQ(in_pick.entries.count(c.project), 1U);
    const int x = in_pick.entries.at(c.project).first;
    const int y = in_pick.entries.at(c.project).second;
    // A point of the entry's row right of its name: the row's colour while the button is held
    // on it tells that the editor took the press.
    const int row_x = x + 120;
    input_->move(x, y);
    const auto pointed = grab(display_.get(), shown_.window);
    ASSERT_TRUE(pointed &&
                wait_for_picture_changes(display_.get(), shown_.window, *pointed, 2, 60s));

    // A first press the editor takes within 150 ms, before it is stopped: tried again while it
    // takes longer, each try a click of its own. A machine too busy for that in ten tries gets
    // the clicks all the same: the editor then takes both presses after it goes on, and they
    // must still count as they were made.
    constexpr int kTries = 10;
    auto last_press = std::chrono::steady_clock::now() - 1s;
    for (int tries = 1;; ++tries) {
      std::this_thread::sleep_until(last_press + 700ms);
      input_->left_button_now(true);
      const auto first = std::chrono::steady_clock::now();
      last_press = first;
      const auto held_on_row = [&] {
        const auto rgb = picker_pixel(display_.get(), shown_.window, row_x, y);
        return rgb && channel_distance(*rgb, held) <= 2;
      };
      bool taken = false;
      while (!taken && std::chrono::steady_clock::now() < first + 150ms) taken = held_on_row();
      ProcessStop stop(shown_.run->pid());
      ASSERT_TRUE(stop.stopped()) << "the editor did not stop";
      // The last frame it drew before it stopped may show it.
      if (!taken) taken = held_on_row();
      input_->left_button_now(false);
      if (!taken && tries < kTries) continue;
      if (!taken) std::printf("the editor took no first press within 150 ms in %d tries\n", kTries);
      std::this_thread::sleep_until(first + c.apart);
      input_->left_button_now(true);
      std::this_thread::sleep_for(40ms);
      input_->left_button_now(false);
      std::this_thread::sleep_until(first + c.apart + c.stopped_after);
      break;
    }

    if (c.opens) {
      EXPECT_TRUE(title_ends(std::string(kDash) + c.project))
          << "not opened on a double click: " << last_title_ << "\n"
          << shown_.run->out();
      ASSERT_TRUE(picker_shown(open, false)) << "the picker stays";
      document = c.project;
      continue;
    }
    // Frames enough for both clicks to have been taken.
    const auto since = grab(display_.get(), shown_.window);
    ASSERT_TRUE(since && wait_for_picture_changes(display_.get(), shown_.window, *since, 6, 60s));
    const auto after = grab(display_.get(), shown_.window);
    ASSERT_TRUE(after);
    write_png(*after, "in-app-file-picker-two-clicks.png");
    EXPECT_TRUE(text_drawn(*after, in_pick.folder)) << "the picker closed on two clicks";
    EXPECT_TRUE(title_of(display_.get(), shown_.window).ends_with(std::string(kDash) + document))
        << "something was opened";
    input_->key(XK_Escape);
    ASSERT_TRUE(picker_shown(open, false)) << "Escape was not taken\n" << shown_.run->out();
  }

  shown_.run->send_signal(SIGTERM);
  EXPECT_EQ(shown_.run->wait_exit(120s), 0) << shown_.run->out() << shown_.run->err();
}

}  // namespace
