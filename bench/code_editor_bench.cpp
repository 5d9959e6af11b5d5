// The code editor on a 2,000-line script, in a headless GUI context on the UI thread: one frame
// once everything is coloured, one keystroke with the colouring it triggers (the comment pass
// walks the whole text), and pasting 500 lines. Our own target for each is under 2 ms.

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

class GuiFrame {
 public:
  GuiFrame() : context_(ImGui::CreateContext()) {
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
    editor.set_text(script(2000));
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

void BM_CodeEditorKeystroke(benchmark::State& state) {
  GuiFrame gui;
  gui.editor.set_cursor_position({1000, 4});
  gui.draw();
  for (auto _ : state) {
    ImGui::GetIO().AddInputCharacter('x');
    gui.draw();
    state.PauseTiming();
    gui.editor.backspace();
    gui.editor.colorize_pending();
    state.ResumeTiming();
  }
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

}  // namespace

BENCHMARK_MAIN();
