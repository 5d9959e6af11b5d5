// The code editor on a 2,000-line script, in a headless GUI context on the UI thread: one frame
// once everything is coloured, one keystroke with the colouring it triggers (the comment pass
// walks the whole text), and pasting 500 lines. Our own target for each is under 2 ms.
//
// Then a script whose one line is 2 MB (a minified table): a frame with the view at the line's
// end, and a keystroke there. Targets: a frame under 4 ms, a keystroke under 10 ms.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "platform/gui_keys.h"
#include "widgets/code_editor/code_editor.h"

namespace {

using kv::editor::CodeEditor;

std::string script(int lines) {
  static const char* const kLines[] = {
      "local function apply(self, frame) -- filter one scan",
      "  for i = 1, #frame.distances do",
      "    local d = frame.distances[i] * 0.5 + 0x1F",
      "    if d > self.limit then frame.distances[i] = \"far\\\"\" end",
      "  end",
      "  --[[ kept for later",
      "  print(string.format('%d', 42))",
      "  ]] return true",
  };
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += kLines[i % 8];
    out += '\n';
  }
  return out;
}

// A few ordinary lines around one line of about 2 MB: a minified table, or one written with
// spaces (each space is marked when drawn).
std::string long_line_script(bool spaces = false) {
  std::string out = "-- data\nlocal data = {";
  const char* item = spaces ? "12.5, \"ab\", x = 7, {1, 2}, " : "12.5,\"ab\",x=7,{1,2},";
  while (out.size() < 2'000'000) out += item;
  out += "}\nreturn data\n";
  return out;
}
constexpr int kLongLine = 1;

class GuiFrame {
 public:
  explicit GuiFrame(const std::string& text = script(2000)) : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280.0f, 800.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    kv::editor::install_gui_key_map(io);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.ClipboardUserData = &clipboard;
    io.SetClipboardTextFn = [](void* c, const char* t) { *static_cast<std::string*>(c) = t; };
    io.GetClipboardTextFn = [](void* c) { return static_cast<std::string*>(c)->c_str(); };
    editor.set_language(kv::editor::lua_language());
    editor.set_text(text);
    while (editor.colorizing_pending()) draw();
  }
  ~GuiFrame() { ImGui::DestroyContext(context_); }
  GuiFrame(const GuiFrame&) = delete;
  GuiFrame& operator=(const GuiFrame&) = delete;

  void draw() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(1000.0f, 700.0f));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    editor.render("code");
    ImGui::End();
    ImGui::Render();
  }

  CodeEditor editor;
  std::string clipboard;

 private:
  ImGuiContext* context_;
};

void BM_CodeEditorColouredFrame(benchmark::State& state) {
  GuiFrame gui;
  gui.editor.set_cursor_position({1000, 4});
  for (auto _ : state) gui.draw();
}
BENCHMARK(BM_CodeEditorColouredFrame)->Unit(benchmark::kMicrosecond);

// Types a character and draws the frame that takes it, then, untimed, takes it back and
// finishes the colouring that asked for.
void keystroke(benchmark::State& state, GuiFrame& gui) {
  ImGui::GetIO().AddInputCharacter('x');
  gui.draw();
  state.PauseTiming();
  gui.editor.backspace();
  while (gui.editor.colorizing_pending()) gui.editor.colorize_pending();
  state.ResumeTiming();
}

void BM_CodeEditorKeystroke(benchmark::State& state) {
  GuiFrame gui;
  gui.editor.set_cursor_position({1000, 4});
  gui.draw();
  for (auto _ : state) keystroke(state, gui);
}
BENCHMARK(BM_CodeEditorKeystroke)->Unit(benchmark::kMicrosecond);

void BM_CodeEditorPaste500Lines(benchmark::State& state) {
  GuiFrame gui;
  gui.clipboard = script(500);
  gui.editor.set_cursor_position({1000, 0});
  for (auto _ : state) {
    gui.editor.paste();
    gui.draw();
    state.PauseTiming();
    gui.editor.undo();
    while (gui.editor.colorizing_pending()) gui.editor.colorize_pending();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CodeEditorPaste500Lines)->Unit(benchmark::kMicrosecond);

// The cursor at the end of the long line: the view scrolled far to the right.
void at_long_line_end(GuiFrame& gui) {
  gui.editor.set_cursor_position({kLongLine, 1 << 30});
  gui.editor.set_cursor_position(gui.editor.cursor_position());
  gui.draw();
  gui.draw();
}

void BM_CodeEditorLongLineFrame(benchmark::State& state) {
  GuiFrame gui(long_line_script());
  at_long_line_end(gui);
  for (auto _ : state) gui.draw();
}
BENCHMARK(BM_CodeEditorLongLineFrame)->Unit(benchmark::kMicrosecond);

void BM_CodeEditorLongLineWithSpacesFrame(benchmark::State& state) {
  GuiFrame gui(long_line_script(true));
  at_long_line_end(gui);
  for (auto _ : state) gui.draw();
}
BENCHMARK(BM_CodeEditorLongLineWithSpacesFrame)->Unit(benchmark::kMicrosecond);

// A keystroke at the line's end (argument 0) or near its start (argument 1), where everything
// after the edit has to be measured again.
void BM_CodeEditorLongLineKeystroke(benchmark::State& state) {
  GuiFrame gui(long_line_script());
  if (state.range(0) == 0) {
    at_long_line_end(gui);
  } else {
    gui.editor.set_cursor_position({kLongLine, 14});
    gui.draw();
    gui.draw();
  }
  for (auto _ : state) keystroke(state, gui);
}
BENCHMARK(BM_CodeEditorLongLineKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The frames after a keystroke until the long line is coloured again; "frames" counts them, so
// the time a frame is the time over the count.
void BM_CodeEditorLongLineRecolouring(benchmark::State& state) {
  GuiFrame gui(long_line_script());
  at_long_line_end(gui);
  int frames = 0;
  for (auto _ : state) {
    ImGui::GetIO().AddInputCharacter('x');
    gui.draw();
    ++frames;
    while (gui.editor.colorizing_pending()) {
      gui.draw();
      ++frames;
    }
    state.PauseTiming();
    gui.editor.backspace();
    while (gui.editor.colorizing_pending()) gui.editor.colorize_pending();
    state.ResumeTiming();
  }
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CodeEditorLongLineRecolouring)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
