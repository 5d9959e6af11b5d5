// A modal that opens in the same frame as another window first appears, in the real editor under
// its own X server. Each of the editor's modals (the unsaved-changes question, the question of a
// workspace switch held by a running recording, the unsafe-scripts warning) is opened together
// with each window the editor draws over its panels (the viewport pill under the pointer, the
// exit pill of the maximized canvas, the left tool strip, "PID Graph", the keyboard cheat sheet,
// the command palette): the editor goes on and the modal shows. So is a modal a panel owns, the
// toolbar's rename popup, with the windows a shortcut brings; and a project whose Lua stage asks
// for the unsafe library opens from the command line, its warning in the editor's first frame.
//
// "The same frame" is made certain, not left to the machine's speed: the editor is stopped while
// the input is given and goes on afterwards, so all of it waits in its queue and reaches it in
// one frame, as from a hand quicker than the frames of a software renderer. The modal's place
// comes from a headless layout of the editor's own drawing.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "panels/question_modal.h"
#include "panels/tests/chrome_test_fakes.h"
#include "panels/top_toolbar.h"
#include "panels/unsafe_scripts_dialog.h"
#include "panels/unsaved_changes_dialog.h"
#include "services/confirm_dialog.h"
#include "services/preferences_store.h"
#include "services/tests/fake_services.h"
#include "view_models/display_density_view_model.h"
#include "view_models/toolbar_view_model.h"
#include "view_models/unsafe_scripts_view_model.h"
#include "view_models/unsaved_changes_guard.h"
#include "view_models/workspace_switch_question.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

// The process's state letter in /proc ('T' stopped, 'Z' ended and not yet reaped); none once it
// is gone.
std::optional<char> process_state(pid_t pid) {
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

bool running(pid_t pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z' && *state != 'X';
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds within = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Whether the window shows the glyphs laid out headless, or all of them a few pixels away: a
// modal closed and opened again (a window that appeared with it took the focus for a frame) is
// centred anew on a size measured anew.
bool text_drawn_near(const Grab& g, const std::vector<GlyphBox>& glyphs) {
  constexpr int kReach = 4;
  for (int dy = -kReach; dy <= kReach; ++dy) {
    for (int dx = -kReach; dx <= kReach; ++dx) {
      std::vector<GlyphBox> moved;
      moved.reserve(glyphs.size());
      const ImVec2 by(static_cast<float>(dx), static_cast<float>(dy));
      for (const auto& [lo, hi] : glyphs) {
        moved.emplace_back(ImVec2(lo.x + by.x, lo.y + by.y), ImVec2(hi.x + by.x, hi.y + by.y));
      }
      if (text_drawn(g, moved)) return true;
    }
  }
  return false;
}

// A modal as the window shows it: glyphs of a text it draws, and where its answer's button is.
struct ModalPlaces {
  std::vector<GlyphBox> text;
  std::pair<int, int> answer;
  std::pair<int, int> opener;  // what a press opens it on, for a modal opened by a press
};

// `draw` laid out headless with the editor's fonts and style in a display of the window's size.
ModalPlaces modal_places(int width, int height, const std::function<void()>& draw,
                         const std::string& text, std::u32string_view answer) {
  ModalPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  places.text = gui.glyph_boxes(std::u32string(text.begin(), text.end()));
  if (const auto at = gui.text_centre(answer)) places.answer = *at;
  return places;
}

// A Lua stage that asks for the unsafe standard library, as the chain of a project holds it.
nlohmann::json unsafe_chain() {
  return nlohmann::json::array({{{"type", "lua"},
                                 {"enabled", true},
                                 {"params",
                                  {{"script", ""},
                                   {"param_values", nlohmann::json::object()},
                                   {"allow_unsafe_stdlib", true},
                                   {"time_budget_ms", 10}}}}});
}

void write_unsafe_project(const fs::path& path) {
  write_wall_project(path);
  json root = json::parse(read_all(path));
  root["transformers"] = unsafe_chain();
  std::ofstream(path) << root.dump();
}

// The system's file dialog, answering each request with `answer` once let go: it waits until
// release() and says when it has ended, so that its answer can be handed over at a chosen time.
class HeldFileDialog {
 public:
  explicit HeldFileDialog(const fs::path& answer) {
    const fs::path bin = folder_.path() / "bin";
    fs::create_directories(bin);
    const fs::path stub = bin / "zenity";
    std::ofstream(stub) << "#!/bin/sh\n"
                        << "echo $$ > '" << pid_file().string() << "'\n"
                        << "while [ ! -e '" << gate().string() << "' ] && [ -d '"
                        << folder_.path().string() << "' ]; do sleep 0.02; done\n"
                        << "rm -f '" << gate().string() << "'\n"
                        << "printf '%s\\n' '" << answer.string() << "'\n";
    ::chmod(stub.c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    path_.emplace("PATH", (bin.string() + ":" + (old_path != nullptr ? old_path : "")).c_str());
  }

  ~HeldFileDialog() {
    // One still waiting (its editor gone first) ends with its folder; this ends it now.
    const std::string text = read_all(pid_file());
    if (text.empty()) return;
    const auto pid = static_cast<pid_t>(std::stol(text));
    // Still the stub (its process may be gone and the number taken by another).
    const std::string command = read_all("/proc/" + text.substr(0, text.find('\n')) + "/cmdline");
    if (command.find(folder_.path().string()) != std::string::npos) ::kill(pid, SIGTERM);
  }
  HeldFileDialog(const HeldFileDialog&) = delete;
  HeldFileDialog& operator=(const HeldFileDialog&) = delete;

  // The dialog has started and waits to be let go.
  bool waiting() const {
    const std::string text = read_all(pid_file());
    if (text.empty()) return false;
    const auto state = process_state(static_cast<pid_t>(std::stol(text)));
    return state && *state != 'Z';
  }
  // Lets it answer, then waits until it has ended (its answer written, its process gone).
  bool release() {
    const std::string text = read_all(pid_file());
    if (text.empty()) return false;
    const auto pid = static_cast<pid_t>(std::stol(text));
    std::ofstream(gate()) << "go";
    const bool ended = wait_until([&] {
      const auto state = process_state(pid);
      return !state || *state == 'Z';
    });
    fs::remove(pid_file());
    return ended;
  }

 private:
  fs::path pid_file() const { return folder_.path() / "dialog.pid"; }
  fs::path gate() const { return folder_.path() / "dialog.gate"; }

  kv::test::TempDir folder_;
  std::optional<kv::test::ScopedEnv> path_;
};

// Input given while the editor is stopped, through the X server's test extension: all of it
// waits in the editor's queue and reaches it within one frame once it goes on.
class HeldInput {
 public:
  HeldInput(Display* d, Window w) : d_(d) {
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &origin_x_, &origin_y_, &child);
  }
  void key(KeySym sym, KeySym modifier = NoSymbol) {
    const KeyCode mod = modifier != NoSymbol ? XKeysymToKeycode(d_, modifier) : 0;
    if (mod != 0) XTestFakeKeyEvent(d_, mod, True, CurrentTime);
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), True, CurrentTime);
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), False, CurrentTime);
    if (mod != 0) XTestFakeKeyEvent(d_, mod, False, CurrentTime);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), origin_x_ + x, origin_y_ + y, CurrentTime);
  }
  void button(unsigned int number, bool down) {
    XTestFakeButtonEvent(d_, number, down ? True : False, CurrentTime);
  }

  // Stops the editor, runs `give` and lets it go on once the X server has taken everything in;
  // the editor's next frame is at least `pause` after its last one.
  bool while_stopped(pid_t pid, const std::function<bool()>& give,
                     std::chrono::milliseconds pause = 0ms) {
    ::kill(pid, SIGSTOP);
    const auto stopped_at = std::chrono::steady_clock::now();
    const bool stopped = wait_until([&] {
      const auto state = process_state(pid);
      return !state || (*state != 'R' && *state != 'S' && *state != 'D');
    });
    const bool given = stopped && give();
    XSync(d_, False);
    // A frame longer than the pause, on a machine of any speed.
    while (std::chrono::steady_clock::now() - stopped_at < pause) std::this_thread::sleep_for(10ms);
    ::kill(pid, SIGCONT);
    return given;
  }

 private:
  Display* d_;
  int origin_x_ = 0;
  int origin_y_ = 0;
};

// The last few lines of what the editor wrote to its error stream: an abort's reason.
std::string error_tail(ProgramRun& run) {
  read_output(run);
  const std::string& err = run.err();
  return err.substr(err.size() > 1500 ? err.size() - 1500 : 0);
}

// The editor's modals: the shell's three, and the toolbar's rename popup as one a panel owns.
enum class ModalKind { unsaved_changes, held_switch, unsafe_scripts, rename_instance };

struct ModalCase {
  const char* name;
  ModalKind kind;
};

void PrintTo(const ModalCase& c, std::ostream* out) { *out << c.name; }

// A window drawn over the panels, brought on screen in the frame the modal opens.
struct LateWindow {
  const char* name;
  // Before the burst (the editor running): the window is not on screen and can appear.
  std::function<bool()> prepare;
  // In the burst, beside what opens the modal.
  std::function<void()> bring;
  // A frame at least this long after the burst: the maximize fade ends within it.
  std::chrono::milliseconds pause;
  // After the modal is answered: the window goes again where it would be in the way.
  std::function<bool()> dismiss;
};

class ModalOpening : public EditorProgramFixture {
 protected:
  void SetUp() override {
    EditorProgramFixture::SetUp();
    plan_ = dir_.path() / "plan.lmx";
    write_wall_project(plan_);
    unsafe_ = dir_.path() / "unsafe.lmx";
    write_unsafe_project(unsafe_);
  }

  // Starts the editor on the plan, each time with a recording name of its own, and makes ready
  // what the modal of the case needs: an unsaved edit, a running recording.
  void start_ready(ModalKind kind) {
    ++starts_;
    const fs::path recording = recordings_.path() / ("held_" + std::to_string(starts_) + ".lwr");
    write_prefs(
        {{"tools.last_obstacle", "obstacle_rect"}, {"recording.next_path", recording.string()}});
    ASSERT_NO_FATAL_FAILURE(start_shown_on(plan_, shown_));
    input_.emplace(display_.get(), shown_.window);
    held_.emplace(display_.get(), shown_.window);
    // The performance HUD counts the frames on screen: the picture changes with each one.
    input_->key(XK_p, XK_Control_L, XK_Alt_L);
    ASSERT_TRUE(frames_drawn()) << "no frames counted\n" << shown_.run->out();
    const CanvasPlace& place = *shown_.place;
    const int x = place.x + place.width / 2;
    const int y = place.y + place.height / 2;
    if (kind == ModalKind::unsaved_changes) {
      // A rectangle drawn below the sensor with the Obstacles group's tool.
      input_->move(x, y);
      input_->key(XK_o);
      input_->drag(x + 40, y + 60, x + 120, y + 120);
      std::string title;
      ASSERT_TRUE(wait_for_title(
          display_.get(), shown_.window,
          [](const std::string& t) { return t.find("plan.lmx \xE2\x97\x8F") != std::string::npos; },
          &title))
          << "no rectangle drawn; the title is " << title;
    } else if (kind == ModalKind::held_switch) {
      input_->key(XK_r, XK_Control_L);
      ASSERT_TRUE(wait_until([&] { return recording_started(recording); }, 120s))
          << "no recording\n"
          << shown_.run->out();
    }
    places_ = modal_places_for(kind);
    ASSERT_FALSE(places_.text.empty()) << "the modal was not laid out";
    ASSERT_GT(places_.answer.first, 0) << "the modal's answer was not laid out";
  }

  // A file of the recording (its partial file while it runs) is in the folder.
  bool recording_started(const fs::path& recording) const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings_.path(), ec)) {
      if (entry.path().filename().string().rfind(recording.stem().string(), 0) == 0) return true;
    }
    return false;
  }

  ModalPlaces modal_places_for(ModalKind kind) const {
    return modal_places_for(kind, shown_.first->width, shown_.first->height);
  }
  ModalPlaces modal_places_for(ModalKind kind, int width, int height) const {
    switch (kind) {
      case ModalKind::unsaved_changes: {
        ed::testing::FakeDocument document;
        document.dirty_ = true;
        document.path_ = plan_;
        ed::UnsavedChangesGuard guard(document, nullptr);
        guard.request([] {});
        return modal_places(
            width, height, [&] { ed::draw_unsaved_changes_dialog(guard); }, guard.question(),
            U"Cancel");
      }
      case ModalKind::held_switch: {
        ed::ConfirmDialog dialog;
        dialog.request = ed::held_switch_question([](bool) {});
        const std::string message = dialog.request->message;
        return modal_places(
            width, height, [&] { ed::draw_confirm_dialog(dialog); }, message, U"Cancel");
      }
      case ModalKind::rename_instance:
        return rename_places(width, height);
      case ModalKind::unsafe_scripts:
        break;
    }
    ed::testing::FakeDocument document;
    document.set_pipeline_spec(unsafe_chain());
    ed::testing::FakePipeline pipeline;
    ed::UnsafeScriptsViewModel model(document, pipeline);
    model.refresh();
    const std::string line = model.names().empty() ? std::string() : model.names().front();
    return modal_places(
        width, height, [&] { (void)ed::draw_unsafe_scripts_dialog(model); }, line, U"Dismiss");
  }

  // The toolbar laid out headless over stand-in services with the editor's identity (its tag
  // is the window title's first word, "[S1 :port] ..."): where the tag is, then the rename
  // popup as a right press there opens it.
  ModalPlaces rename_places(int width, int height) const {
    kv::test::TempDir folder;
    ed::settings_json::RefusedFiles refused;
    ed::PreferencesStoreImpl prefs(refused, folder.path() / "shell_prefs.json");
    ed::DisplayDensityViewModel density(prefs);
    ed::testing::FakePipeline pipeline;
    ed::testing::ChromeGateway gateway;
    ed::testing::ChromeProxy proxy;
    ed::testing::ChromeIdentity identity;
    const std::string title = title_of(display_.get(), shown_.window);
    if (title.size() > 2 && title[0] == '[') identity.value.index = std::atoi(title.c_str() + 2);
    const std::string tag = identity.value.tag();
    ed::ToolbarViewModel model(pipeline, gateway, proxy, &identity, &density);
    HeadlessEditorGui gui(ImVec2(static_cast<float>(width), static_cast<float>(height)));
    const auto draw = [&] { ed::draw_top_toolbar(model, 0.0F); };
    gui.frame(draw);
    gui.frame(draw);
    ModalPlaces places;
    const auto at = gui.text_centre(std::u32string(tag.begin(), tag.end()));
    if (!at) return places;
    places.opener = *at;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(static_cast<float>(at->first), static_cast<float>(at->second));
    gui.frame(draw);
    io.MouseDown[1] = true;
    gui.frame(draw);
    io.MouseDown[1] = false;
    for (int i = 0; i < 3; ++i) gui.frame(draw);
    places.text = gui.glyph_boxes(U"Rename this window");
    if (const auto cancel = gui.text_centre(U"Cancel")) places.answer = *cancel;
    return places;
  }

  // What opens the modal of `kind`, given with the rest of a burst; false when it could not be.
  bool open_modal(ModalKind kind) {
    switch (kind) {
      case ModalKind::rename_instance:
        // A right press on the tag; let go after the burst.
        held_->move(places_.opener.first, places_.opener.second);
        held_->button(3, true);
        return true;
      case ModalKind::unsaved_changes:
        held_->key(XK_n, XK_Control_L);
        return true;
      case ModalKind::held_switch:
        held_->key(XK_2, XK_Control_L);
        return true;
      case ModalKind::unsafe_scripts:
        // The open dialog asked for before the burst hands its project over now.
        return dialog_ && dialog_->release();
    }
    return false;
  }

  bool modal_shown(bool shown, std::chrono::seconds within = 60s) {
    std::optional<Grab> last;
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!seen && running(shown_.run->pid()) && std::chrono::steady_clock::now() < deadline) {
      last = grab(display_.get(), shown_.window);
      seen = last && text_drawn_near(*last, places_.text) == shown;
      if (!seen) std::this_thread::sleep_for(100ms);
    }
    // Kept as artefacts: the modal with the window that appeared beside it, or what showed
    // instead.
    if (last && (shown || !seen)) {
      write_png(*last, std::string("modal-opening-") + case_name_ + "-" + row_ +
                           (seen ? ".png" : (shown ? "-no-modal.png" : "-modal-stays.png")));
    }
    return seen;
  }

  // Waits until the editor has logged its canvas at the window's top-left corner (maximized)
  // or back at its place in the layout.
  bool canvas_maximized(bool maximized) {
    return wait_until([&] {
      read_output(*shown_.run);
      const auto place = logged_canvas(shown_.run->out());
      return place && (place->x == static_cast<int>(kRuler)) == maximized;
    });
  }

  // A few frames drawn since now (the performance HUD shows each one's time).
  bool frames_drawn() {
    const auto since = grab(display_.get(), shown_.window);
    return since && wait_for_picture_changes(display_.get(), shown_.window, *since, 3, 60s);
  }

  // The windows drawn over the panels, each brought on screen with the modal. In this order: the
  // palette keeps the keyboard once open, so it comes last.
  std::vector<LateWindow> late_windows() {
    const auto nothing = [] { return true; };
    const auto press = [this](KeySym key) { return [this, key] { held_->key(key); }; };
    const auto toggle = [this](KeySym key) {
      return [this, key] {
        input_->key(key);
        return frames_drawn();
      };
    };
    return {
        {"viewport_pill",
         [this] {
           // The pointer on the left pane, off the canvas.
           input_->move(static_cast<int>(kStrip) + 20, canvas_centre().second);
           return frames_drawn();
         },
         [this] { held_->move(canvas_centre().first, canvas_centre().second); }, 0ms, nothing},
        {"exit_pill", nothing, press(XK_F11), 400ms,
         [this] {
           input_->key(XK_F11);
           return canvas_maximized(false);
         }},
        {"left_tool_strip",
         [this] {
           input_->key(XK_F11);
           return canvas_maximized(true) && frames_drawn();
         },
         press(XK_F11), 0ms, [this] { return canvas_maximized(false); }},
        {"pid_graph", nothing, press(XK_grave), 0ms, toggle(XK_grave)},
        {"cheat_sheet", nothing, press(XK_F1), 0ms, toggle(XK_F1)},
        {"command_palette", nothing, [this] { held_->key(XK_k, XK_Control_L); }, 0ms, nothing},
    };
  }

  // For each row: the modal of `kind` and the row's window brought on screen in one frame; the
  // modal must show and take its answer. An editor that ended is a failure of that row, and the
  // next row runs on an editor of its own.
  void open_beside(ModalKind kind, const std::vector<LateWindow>& rows) {
    if (kind == ModalKind::unsafe_scripts) dialog_.emplace(unsafe_);
    ASSERT_NO_FATAL_FAILURE(start_ready(kind));
    for (const LateWindow& row : rows) {
      row_ = row.name;
      SCOPED_TRACE(row_);
      if (kind == ModalKind::unsafe_scripts) {
        // Ctrl+O: the dialog waits for its cue, to hand the project over in the burst.
        input_->key(XK_o, XK_Control_L);
        ASSERT_TRUE(wait_until([&] { return dialog_->waiting(); })) << "no open dialog";
      }
      ASSERT_TRUE(row.prepare()) << "not ready\n" << shown_.run->out();
      const pid_t pid = shown_.run->pid();
      ASSERT_TRUE(held_->while_stopped(
          pid,
          [&] {
            row.bring();
            return open_modal(kind);
          },
          row.pause))
          << "the burst could not be given";
      if (kind == ModalKind::rename_instance) held_->button(3, false);
      if (!modal_shown(true)) {
        const bool ended = !running(pid);
        ADD_FAILURE() << "no modal beside the " << row.name
                      << (ended ? ": the editor has ended\n" : "\n") << error_tail(*shown_.run);
        if (!ended) return;
        ASSERT_NO_FATAL_FAILURE(start_ready(kind));
        continue;
      }
      input_->click(places_.answer.first, places_.answer.second);
      ASSERT_TRUE(modal_shown(false)) << "the answer was not taken\n" << shown_.run->out();
      ASSERT_TRUE(row.dismiss()) << "the " << row.name << " stays\n" << shown_.run->out();
    }
    EXPECT_TRUE(running(shown_.run->pid()));
    shown_.run->send_signal(SIGTERM);
    EXPECT_EQ(shown_.run->wait_exit(120s), 0) << shown_.run->out() << shown_.run->err();
  }

  std::pair<int, int> canvas_centre() const {
    return {shown_.place->x + shown_.place->width / 2, shown_.place->y + shown_.place->height / 2};
  }

  fs::path plan_;
  fs::path unsafe_;
  kv::test::TempDir recordings_;
  int starts_ = 0;
  Started shown_;
  std::optional<FakeInput> input_;
  std::optional<HeldInput> held_;
  std::optional<HeldFileDialog> dialog_;
  ModalPlaces places_;
  std::string case_name_;
  std::string row_;
};

class ModalOpeningWindow : public ModalOpening, public ::testing::WithParamInterface<ModalCase> {};

TEST_P(ModalOpeningWindow, TheModalShowsWhateverWindowAppearsInItsFirstFrame) {
  case_name_ = GetParam().name;
  open_beside(GetParam().kind, late_windows());
}

INSTANTIATE_TEST_SUITE_P(Modals, ModalOpeningWindow,
                         ::testing::Values(ModalCase{"UnsavedChanges", ModalKind::unsaved_changes},
                                           ModalCase{"HeldSwitch", ModalKind::held_switch},
                                           ModalCase{"UnsafeScripts", ModalKind::unsafe_scripts}),
                         [](const ::testing::TestParamInfo<ModalCase>& info) {
                           return std::string(info.param.name);
                         });

// The project on the command line: its Lua stage is asked about in the editor's first frame, the
// one in which every other window appears too (the left tool strip, the viewport pill under a
// pointer resting where the canvas comes).
TEST_F(ModalOpening, AProjectWithAnUnsafeLuaStageOpensFromTheCommandLine) {
  case_name_ = "CommandLine";
  row_ = "first_frame";
  const int screen_width = DisplayWidth(display_.get(), DefaultScreen(display_.get()));
  const int screen_height = DisplayHeight(display_.get(), DefaultScreen(display_.get()));
  XTestFakeMotionEvent(display_.get(), DefaultScreen(display_.get()), screen_width / 2,
                       screen_height / 2, CurrentTime);
  XSync(display_.get(), False);
  auto args = default_args();
  args.push_back(unsafe_.string());
  shown_.run = start(args);
  shown_.window = wait_for_window(*shown_.run);
  ASSERT_NE(shown_.window, 0U) << shown_.run->out() << shown_.run->err();
  // The window at its default size: the boot splash has the same.
  shown_.first = wait_for_frame(display_.get(), shown_.window, 180s,
                                [](const Grab& g) { return g.width == 1280; });
  ASSERT_TRUE(shown_.first) << shown_.run->out() << shown_.run->err();
  places_ = modal_places_for(ModalKind::unsafe_scripts, shown_.first->width, shown_.first->height);
  ASSERT_FALSE(places_.text.empty()) << "the modal was not laid out";
  ASSERT_TRUE(modal_shown(true, 180s))
      << (running(shown_.run->pid()) ? "" : "the editor has ended\n") << error_tail(*shown_.run);
  FakeInput input(display_.get(), shown_.window);
  input.click(places_.answer.first, places_.answer.second);
  ASSERT_TRUE(modal_shown(false)) << "Dismiss was not taken\n" << shown_.run->out();
  EXPECT_TRUE(running(shown_.run->pid()));
  shown_.run->send_signal(SIGTERM);
  EXPECT_EQ(shown_.run->wait_exit(120s), 0) << shown_.run->out() << shown_.run->err();
}

// The toolbar's rename popup, a modal its panel owns, opened by a right press on the instance's
// tag in the frame a shortcut's window first appears (the pointer is on the toolbar, so the
// canvas's pills and the maximize toggles are not in reach).
TEST_F(ModalOpening, APanelsOwnModalShowsWhateverWindowAppearsInItsFirstFrame) {
  case_name_ = "RenameInstance";
  std::vector<LateWindow> rows;
  for (LateWindow& row : late_windows()) {
    const std::string name = row.name;
    if (name == "pid_graph" || name == "cheat_sheet" || name == "command_palette") {
      rows.push_back(std::move(row));
    }
  }
  open_beside(ModalKind::rename_instance, rows);
}

}  // namespace
