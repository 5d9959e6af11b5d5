// Lua rows drawn frame by frame in a headless GUI context, with the real Lua stage and checker,
// a hand-moved clock, real files in temporary folders and a scripted file dialog.

#include "widgets/lua_row.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lua/lua_templates.h"
#include "platform/gui_keys.h"
#include "services/file_dialogs.h"
#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"
#include "widgets/tests/scripted_lua_rows.h"

namespace kv::editor {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ManualClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return ms * 1'000'000; }
  std::int64_t ms = 1'000;
};

// Answers the next dialog with a prepared path when pumped.
class ScriptedDialogs final : public IFileDialogs {
 public:
  void show(FileDialogRequest request, Callback callback) override {
    requests.push_back(request.kind);
    pending = std::move(callback);
  }
  void pump() override {
    if (pending) {
      auto callback = std::move(pending);
      pending = nullptr;
      callback(answer);
    }
  }
  std::optional<fs::path> answer;
  Callback pending;
  std::vector<FileDialogKind> requests;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// One GUI context and one host window in which every spec is drawn as a chain entry.
class RowRig {
  // Declared first: the context is made before the rows use it and outlives them.
  testing::HeadlessGui gui_;

 public:
  RowRig()
      : gui_({.display = ImVec2(1200.0f, 1400.0f), .keys = true, .clipboard = true}),
        clipboard(gui_.clipboard) {
    clock = std::make_shared<ManualClock>();
    rows.clock = clock;
    rows.external_launcher = [this](const fs::path& path) { launched.push_back(path); };
  }
  RowRig(const RowRig&) = delete;
  RowRig& operator=(const RowRig&) = delete;

  // Draws the specs as entries 0, 1, ...; true when any row changed its spec.
  bool frame(const std::vector<json*>& specs) {
    clock->ms += ms_per_frame;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, 1350.0f));
    ImGui::Begin("chain", nullptr, ImGuiWindowFlags_NoSavedSettings);
    bool changed = false;
    heights.assign(specs.size(), 0.0f);
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const float top = ImGui::GetCursorPosY();
      ImGui::PushID(static_cast<int>(i));
      changed |= draw_lua_transformer_row(rows, *specs[i], i);
      ImGui::PopID();
      heights[i] = ImGui::GetCursorPosY() - top;
    }
    ImGui::End();
    ImGui::Render();
    return changed;
  }
  bool frame(json& spec) { return frame(std::vector<json*>{&spec}); }
  void frames(json& spec, int n) {
    for (int i = 0; i < n; ++i) frame(spec);
  }
  void frames_of(const std::vector<json*>& specs, int n) {
    for (int i = 0; i < n; ++i) frame(specs);
  }

  RowCache& cache(std::uint64_t index = 0) {
    const auto key = rows.key_of_stage(index);
    EXPECT_TRUE(key.has_value());
    RowCache* found = key ? rows.find_row(*key) : nullptr;
    EXPECT_NE(found, nullptr);
    return *found;
  }

  void press_key(json& spec, GuiKey key, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[gui_key_index(key)] = true;
    frame(spec);
    io.KeysDown[gui_key_index(key)] = false;
    io.KeyCtrl = false;
    frame(spec);
  }
  void type(json& spec, const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    frame(spec);
  }
  // Each byte typed in a frame of its own, as a person types.
  void type_each(json& spec, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = 1;
      const auto lead = static_cast<unsigned char>(text[i]);
      if (lead >= 0xC0) n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      type(spec, std::string(text.substr(i, n)).c_str());
      i += n;
    }
  }

  std::vector<std::string> console_texts(std::uint64_t index = 0) {
    std::vector<std::string> out;
    for (const auto& e : cache(index).console) out.push_back(e.text);
    return out;
  }
  std::string last_line(std::uint64_t index = 0) {
    const auto& c = cache(index).console;
    return c.empty() ? std::string() : c.back().text;
  }

  // The rows' context, made after the GUI context and gone before it.
  testing::ScriptedLuaRows rows;
  std::shared_ptr<ManualClock> clock;
  std::string& clipboard;
  std::vector<fs::path> launched;
  int ms_per_frame = 16;
  float width = 1100.0f;       // the host window's, as a pane of that width
  std::vector<float> heights;  // each row's, as the last frame laid it out
};

json lua_spec(const std::string& script) {
  return json{{"type", "lua"}, {"params", {{"script", script}}}};
}

const std::string kThresholdClamp(lua_templates[3].text);
const std::string kMovingAverage(lua_templates[2].text);

// --- The row ---------------------------------------------------------------------------------

TEST(LuaRow, FirstDrawCompilesAndReportsWhatTheCompileFound) {
  RowRig rig;
  json bare = {{"type", "lua"}, {"enabled", true}};
  EXPECT_FALSE(rig.frame(bare));
  EXPECT_EQ(bare["params"], (json{{"param_values", json::object()}}));
  EXPECT_EQ(bare["enabled"], true);
  EXPECT_EQ(lua_row_status_text(rig.cache()), "Compiled");
  EXPECT_TRUE(rig.cache().compile_error.empty());

  // The schema's keys in ascending order: max_mm before min_mm.
  EXPECT_TRUE(recompile_row(rig.cache(), bare, kThresholdClamp));
  EXPECT_EQ(rig.last_line(), "Script recompiled \xe2\x80\x94 schema: max_mm, min_mm");
  EXPECT_EQ(bare["params"]["script"], kThresholdClamp);

  const std::string broken = "local M = {}\nlocal x = = 1\nreturn M\n";
  recompile_row(rig.cache(), bare, broken);
  rig.frame(bare);
  RowCache& cache = rig.cache();
  EXPECT_EQ(rig.last_line().rfind("Compile failed: ", 0), 0u) << rig.last_line();
  EXPECT_EQ(lua_row_status_text(cache), "Compile error");
  ASSERT_EQ(cache.error_markers.count(2), 1u) << cache.compile_error;
  EXPECT_EQ(cache.error_markers.at(2), "unexpected symbol near '='");
  EXPECT_EQ(cache.editor->error_markers(), cache.error_markers);

  // A good script clears the error and its marker.
  recompile_row(cache, bare, kThresholdClamp);
  rig.frame(bare);
  EXPECT_EQ(lua_row_status_text(cache), "Compiled");
  EXPECT_TRUE(cache.error_markers.empty());
}

// The status line shows the last apply's measured time. Its figure changes with the machine's
// load; the row must not reflow with it, or everything below the row moves under the pointer
// (and under the wheel's place) from one frame to the next.
TEST(LuaRow, TheRowKeepsItsHeightWhateverTheMeasuredApplyTimeAtEveryPaneWidth) {
  RowRig rig;
  const auto spec_looping = [](int times) {
    auto spec = lua_spec(
        "local M = {}\nfunction M.init(self) end\nfunction M.apply(self, frame)\n"
        "  local x = 0\n  for i = 1, " +
        std::to_string(times) + " do x = x + i end\nend\nreturn M\n");
    spec["params"]["time_budget_ms"] = 100;  // the slow one finishes, even on a busy machine
    return spec;
  };
  json fast = spec_looping(1);
  json slow = spec_looping(300000);
  for (int i = 0; i < 3; ++i) rig.frame({&fast, &slow});
  ASSERT_EQ(lua_row_status_text(rig.cache(0)), "Compiled") << rig.cache(0).compile_error;
  ASSERT_EQ(lua_row_status_text(rig.cache(1)), "Compiled") << rig.cache(1).compile_error;
  const double fast_us = rig.cache(0).transformer->last_apply_us();
  const double slow_us = rig.cache(1).transformer->last_apply_us();
  // The figures differ by two digits or more, so their texts differ in width.
  ASSERT_GT(slow_us, 100.0 * std::max(fast_us, 1.0)) << fast_us << " us, " << slow_us << " us";
  for (float width = 220.0f; width <= 720.0f; width += 2.0f) {
    rig.width = width;
    rig.frames_of({&fast, &slow}, 2);
    ASSERT_EQ(rig.heights.size(), 2u);
    EXPECT_FLOAT_EQ(rig.heights[0], rig.heights[1])
        << "at a pane " << width << " px wide, apply " << fast_us << " us against " << slow_us
        << " us";
  }
}

TEST(LuaRow, DiagnosticsWaitForAPauseInTypingAndMarkTheirLines) {
  RowRig rig;
  json spec = lua_spec("");
  rig.frame(spec);
  RowCache& cache = rig.cache();
  // The text arrives as an edit, not as an apply.
  cache.editor->set_text(
      "local M = {}\nM.x = undefined_thing\nfunction M.apply(self, frame) end\nreturn M\n");
  rig.frame(spec);                              // the change is seen here
  for (int i = 0; i < 8; ++i) rig.frame(spec);  // 128 ms later
  EXPECT_TRUE(cache.diagnostics.empty());
  EXPECT_EQ(lua_row_status_text(cache), "Unsaved edits");
  rig.frames(spec, 3);  // past 150 ms
  ASSERT_EQ(cache.diagnostics.size(), 1u);
  ASSERT_EQ(cache.error_markers.count(2), 1u);
  EXPECT_EQ(cache.error_markers.at(2).rfind("warn: ", 0), 0u) << cache.error_markers.at(2);

  // Applied: the status counts the warnings.
  recompile_row(cache, spec, cache.editor->text());
  rig.frame(spec);
  EXPECT_EQ(lua_row_status_text(cache), "Warnings: 1");

  // A compile error's line comes first; a finding on another line still follows it.
  cache.compile_error = "[string \"script\"]:2: boom";
  cache.diagnostics.push_back({kv::lua::ScriptDiagnostic::kHint, 3, 1, 1, "unused"});
  const auto markers = build_error_markers(cache);
  EXPECT_EQ(markers, (std::map<int, std::string>{{2, "boom"}, {3, "hint: unused"}}));
}

TEST(LuaRow, EditorTextMatchesTheScriptInTheFormsTheEditorGivesBack) {
  struct Case {
    const char* script;
    const char* editor;
    bool matches;
  };
  const Case cases[] = {
      {"a\nb", "a\nb", true},
      {"a\r\nb\r\n", "a\nb\n", true},
      {"a\r\nb", "a\nb", true},
      {"a\nb", "a\nb\n", true},
      {"a\nb\n", "a\nb", false},
      {"a\nb", "a\nc", false},
      {"", "", true},
      {"", "\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editor_text_matches(c.script, c.editor), c.matches)
        << "script " << json(c.script).dump() << " editor " << json(c.editor).dump();
  }

  // The editor gives a CR LF script back without CRs and without a final LF: no unsaved edits.
  RowRig rig;
  json spec = lua_spec("local M = {}\r\nfunction M.apply(self, frame) end\r\nreturn M\r\n");
  rig.frames(spec, 2);
  EXPECT_FALSE(rig.cache().unsaved_edits);
  EXPECT_EQ(lua_row_status_text(rig.cache()), "Compiled") << rig.cache().compile_error;
}

TEST(LuaRow, SameLengthEditsInTheMiddleOfALongTextAreSeen) {
  std::string base(4000, 'a');
  std::string middle = base;
  middle[2000] = 'b';
  std::string swapped = base;
  swapped[100] = 'c';
  EXPECT_NE(lua_text_fingerprint(base), lua_text_fingerprint(middle));
  EXPECT_NE(lua_text_fingerprint(middle), lua_text_fingerprint(swapped));

  RowRig rig;
  std::string script = "local M = {}\n";
  for (int i = 0; i < 10; ++i) script += "-- filler line " + std::to_string(i + 10) + "\n";
  script += "M.value = 1\n";  // line 12, more than 64 bytes from either end
  for (int i = 0; i < 10; ++i) script += "-- filler line " + std::to_string(i + 20) + "\n";
  script += "function M.apply(self, frame) end\nreturn M\n";
  json spec = lua_spec(script);
  rig.frames(spec, 12);
  RowCache& cache = rig.cache();
  EXPECT_TRUE(cache.diagnostics.empty());
  // One letter replaced by another, as an overwrite, a paste over a selection or an undo
  // leaves it: same length.
  std::string edited = script;
  edited[edited.find("M.value")] = 'N';
  cache.editor->set_text(edited);
  EXPECT_EQ(cache.editor->text().size(), script.size());
  rig.frames(spec, 12);
  ASSERT_EQ(cache.diagnostics.size(), 1u);  // "N" is an undefined global now
  EXPECT_EQ(cache.diagnostics[0].line, 12);
}

TEST(LuaRow, CtrlSAndLeavingTheEditorApplyEditsAndPositionsKeepTheirCaches) {
  RowRig rig;
  const std::string script_a =
      "local M = {}\nM.a = 1\nfunction M.apply(self, frame) end\nreturn M\n";
  const std::string script_b =
      "local M = {}\nM.b = 1\nfunction M.apply(self, frame) end\nreturn M\n";
  json a = lua_spec(script_a);
  json b = lua_spec(script_b);
  rig.frame({&a, &b});
  RowCache& first = rig.cache(0);
  RowCache& second = rig.cache(1);

  // Ctrl+S in a window holding two rows applies each row's own edits.
  first.editor->set_text(script_a + "-- one\n");
  second.editor->set_text(script_b + "-- two\n");
  first.editor->set_cursor_position({0, 0});
  rig.frame({&a, &b});
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = true;
  io.KeysDown[gui_key_index(GuiKey::S)] = true;
  EXPECT_TRUE(rig.frame({&a, &b}));
  io.KeysDown[gui_key_index(GuiKey::S)] = false;
  io.KeyCtrl = false;
  rig.frame({&a, &b});
  EXPECT_EQ(a["params"]["script"], script_a + "-- one\n");
  EXPECT_EQ(b["params"]["script"], script_b + "-- two\n");

  // Leaving an editor with unsaved edits applies them; leaving it without edits does not.
  first.editor->set_text(script_a + "-- left\n");
  second.editor->set_cursor_position({0, 0});  // the focus moves to the second row
  bool changed = rig.frame({&a, &b});          // the second editor takes the focus as it draws
  changed |= rig.frame({&a, &b});
  EXPECT_TRUE(changed);
  EXPECT_EQ(a["params"]["script"], script_a + "-- left\n");
  const auto lines = second.console.size();
  first.editor->set_cursor_position({0, 0});
  rig.frames(a, 2);
  EXPECT_EQ(second.console.size(), lines);

  // The chain's two Lua stages swap places: each position's cache takes the other script.
  rig.frame({&b, &a});
  EXPECT_EQ(first.applied_script, script_b + "-- two\n");
  EXPECT_EQ(first.editor->text(), script_b + "-- two\n");
  EXPECT_EQ(second.applied_script, script_a + "-- left\n");
}

TEST(LuaRow, TemplatesReplaceABlankOrTemplateTextAndAskBeforeReplacingAnythingElse) {
  RowRig rig;
  json spec = lua_spec("  \n");
  rig.frame(spec);
  RowCache& cache = rig.cache();
  const auto pick = [&](const std::string& name) {
    rig.rows.press(0, "New from template");
    rig.frame(spec);
    rig.rows.press(0, "template: " + name);
    return rig.frame(spec);
  };

  // Blank text: taken at once.
  EXPECT_TRUE(pick("Moving Average"));
  EXPECT_EQ(spec["params"]["script"], kMovingAverage);
  EXPECT_EQ(rig.last_line(), "Script recompiled \xe2\x80\x94 schema: window");
  // Another template's text is still the user's: the row asks.
  EXPECT_FALSE(pick("Threshold Clamp"));
  EXPECT_EQ(cache.pending_replacement.label, "template: Threshold Clamp");
  EXPECT_EQ(spec["params"]["script"], kMovingAverage);
  rig.rows.press(0, "Cancel");
  rig.frame(spec);
  EXPECT_TRUE(cache.pending_replacement.text.empty());
  EXPECT_EQ(spec["params"]["script"], kMovingAverage);

  // A snippet goes in at the cursor and is not compiled.
  const std::size_t lines = cache.console.size();
  cache.editor->set_cursor_position({0, 0});
  rig.frame(spec);
  rig.rows.press(0, "Quick API");
  rig.frame(spec);
  rig.rows.press(0, "snippet: Log info");
  rig.frame(spec);
  EXPECT_EQ(cache.editor->text().rfind("kv.log.info(\"distance\", frame.distances[1])\n", 0), 0u);
  EXPECT_TRUE(cache.unsaved_edits);
  EXPECT_EQ(cache.console.size(), lines);
  EXPECT_EQ(spec["params"]["script"], kMovingAverage);
}

TEST(LuaRow, CaptureRunOnceAndRestartReportOnTheConsole) {
  RowRig rig;
  kv::devices::ScanFrame shown;
  const kv::devices::ScanFrame* source = nullptr;
  rig.rows.frame_source = [&] { return source; };
  json spec = lua_spec(kThresholdClamp);
  rig.frame(spec);
  RowCache& cache = rig.cache();

  // Nothing to capture: nothing happens.
  rig.rows.press(0, "Capture");
  rig.frame(spec);
  EXPECT_FALSE(cache.capture.has_value());

  source = &shown;
  rig.rows.press(0, "Capture");
  rig.frame(spec);
  EXPECT_EQ(rig.last_line(), "Captured frame (0 steps)");
  rig.rows.press(0, "Run once");
  rig.frame(spec);
  const std::string empty_run = rig.last_line();
  EXPECT_EQ(empty_run.rfind("Run once: pre min/mean/max/zero = 65535/0/0/0, post = 65535/0/0/0, "
                            "apply ",
                            0),
            0u)
      << empty_run;
  EXPECT_EQ(empty_run.substr(empty_run.size() - 3), " us");

  shown.result.distances = {10, 100, 40000};
  rig.rows.press(0, "Capture");
  rig.frame(spec);
  EXPECT_EQ(rig.last_line(), "Captured frame (3 steps)");
  // An edit not applied yet is applied first by the run.
  const std::string edited = kThresholdClamp + "-- edited\n";
  cache.editor->set_text(edited);
  rig.rows.press(0, "Run once");
  EXPECT_TRUE(rig.frame(spec));
  EXPECT_EQ(spec["params"]["script"], cache.editor->text());
  EXPECT_NE(cache.editor->text().find("-- edited"), std::string::npos);
  const auto lines = rig.console_texts();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("Script recompiled", 0), 0u);
  EXPECT_EQ(lines.back().rfind("Run once: pre min/mean/max/zero = 10/13370/40000/0, post = "
                               "0/33/100/2, apply ",
                               0),
            0u)
      << lines.back();
  EXPECT_EQ(cache.capture->result.distances, (std::vector<std::uint16_t>{10, 100, 40000}));

  // Restart: a new transformer, its own recompile line, then the restart line; an open
  // workspace watches the new transformer.
  rig.rows.press(0, "Open in Lua Workspace");
  rig.frame(spec);
  ASSERT_TRUE(cache.workspace.open);
  const auto* old_transformer = cache.transformer.get();
  rig.rows.press(0, "Restart");
  EXPECT_TRUE(rig.frame(spec));
  EXPECT_NE(cache.transformer.get(), old_transformer);
  const auto after = rig.console_texts();
  EXPECT_EQ(after[after.size() - 2].rfind("Script recompiled", 0), 0u);
  EXPECT_EQ(after.back(), "VM restarted.");
  EXPECT_EQ(cache.transformer->trace_state(), cache.workspace.trace);
}

TEST(LuaRow, TheUnsafeLibraryNeedsTheDocumentsOptInOrTheUsersTick) {
  RowRig rig;
  bool document_opt_in = false;
  rig.rows.unsafe_opt_in = [&] { return document_opt_in; };
  const std::string script =
      "local M = {}\nM.params = {}\nM.opener = io.open\nfunction M.apply(self, frame) end\n"
      "return M\n";
  json spec = lua_spec(script);
  spec["params"]["allow_unsafe_stdlib"] = true;
  rig.frame(spec);
  RowCache& cache = rig.cache();
  // Sandboxed: io is not there, so the project's script fails to load.
  EXPECT_FALSE(cache.compile_error.empty());
  EXPECT_FALSE(cache.transformer->allow_unsafe_stdlib());

  document_opt_in = true;
  rig.frame(spec);
  EXPECT_TRUE(cache.compile_error.empty()) << cache.compile_error;
  document_opt_in = false;
  rig.frame(spec);
  EXPECT_FALSE(cache.compile_error.empty());

  // The user's tick opts this entry in (the box showed false, so the click turns it on).
  rig.rows.press(0, "Allow unsafe stdlib (io/os/require)");
  EXPECT_TRUE(rig.frame(spec));
  rig.frame(spec);
  EXPECT_TRUE(cache.unsafe_opt_in);
  EXPECT_EQ(spec["params"]["allow_unsafe_stdlib"], true);
  EXPECT_TRUE(cache.compile_error.empty()) << cache.compile_error;
}

// --- Console and queues --------------------------------------------------------------------

TEST(LuaRowConsole, KeepsTheLast500AndCopiesTheLast200WithTheirLevels) {
  RowCache cache;
  for (int i = 1; i <= 600; ++i) push_console_line(cache, {i % 3, "line " + std::to_string(i)});
  ASSERT_EQ(cache.console.size(), 500u);
  EXPECT_EQ(cache.console.front().text, "line 101");
  std::string expected;
  for (int i = 401; i <= 600; ++i) {
    expected += (i % 3 == 1   ? "[W] "
                 : i % 3 == 2 ? "[E] "
                              : "[I] ") +
                std::string("line ") + std::to_string(i) + "\n";
  }
  EXPECT_EQ(lua_console_copy_text(cache), expected);

  RowRig rig;
  json spec = lua_spec("");
  rig.frame(spec);
  for (int i = 1; i <= 600; ++i)
    push_console_line(rig.cache(), {i % 3, "line " + std::to_string(i)});
  rig.rows.press(0, "Copy last 200");
  rig.frame(spec);
  EXPECT_EQ(rig.clipboard, expected);
  rig.rows.press(0, "Clear");
  rig.frame(spec);
  EXPECT_TRUE(rig.cache().console.empty());
}

TEST(LuaRowConsole, LinesFromOtherThreadsWaitUntilTheirStageIsDrawn) {
  RowRig rig;
  json first = lua_spec("");
  json second = lua_spec("");
  // The pipeline's stages log before the chain panel ever drew them.
  std::vector<std::thread> workers;
  for (std::uint64_t stage = 0; stage < 2; ++stage) {
    workers.emplace_back([stage, &rig] {
      auto sink = rig.rows.live_log_sink(stage);
      for (int i = 0; i < 100; ++i)
        sink({0, "stage " + std::to_string(stage) + " #" + std::to_string(i)});
    });
  }
  for (auto& w : workers) w.join();
  // A noisy stage keeps only its newest lines while no row shows it.
  {
    auto noisy = rig.rows.live_log_sink(7);
    for (int i = 0; i < 1200; ++i) noisy({1, "noisy " + std::to_string(i)});
  }

  rig.frame(first);
  auto lines = rig.console_texts(0);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "stage 0 #0");
  EXPECT_EQ(lines.back(), "stage 0 #99");

  // Row lines posted from another thread reach their own row only.
  const auto key_first = *rig.rows.key_of_stage(0);
  std::thread poster([&] { rig.rows.post_console_line(key_first, {2, "from a dialog"}); });
  poster.join();
  rig.frame(std::vector<json*>{&first, &second});
  EXPECT_EQ(rig.last_line(0), "from a dialog");
  lines = rig.console_texts(1);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "stage 1 #0");

  json a = lua_spec("");
  json b = lua_spec("");
  json c = lua_spec("");
  json d = lua_spec("");
  json e = lua_spec("");
  json noisy = lua_spec("");
  rig.frame(std::vector<json*>{&first, &second, &a, &b, &c, &d, &e, &noisy});
  lines = rig.console_texts(7);
  ASSERT_EQ(lines.size(), kLuaLiveQueueLinesPerStage);
  EXPECT_EQ(lines.front(), "noisy 700");
  EXPECT_EQ(lines.back(), "noisy 1199");
}

// --- The rows' context -----------------------------------------------------------------------

TEST(LuaRowContext, RowsCachesAndOptInsBelongToTheirOwnContext) {
  RowRig rig;
  LuaRowContext other;
  json spec = lua_spec(kThresholdClamp);
  rig.frame(spec);
  const auto key = rig.rows.key_of_stage(0);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(rig.rows.find_row(*key)->rows, &rig.rows);
  EXPECT_FALSE(other.key_of_stage(0).has_value());
  EXPECT_EQ(other.find_row(*key), nullptr);
  // A line posted to another context never reaches this one's rows.
  other.post_console_line(*key, {2, "elsewhere"});
  other.drain_console_queue();
  rig.frame(spec);
  EXPECT_NE(rig.last_line(), "elsewhere");
  rig.cache().unsafe_opt_in = true;
  other.drop_unsafe_opt_ins();
  EXPECT_TRUE(rig.cache().unsafe_opt_in);
}

// The live stages and the file dialogs post after the context that handed them out is gone: a
// shell that closes while a stage logs or a dialog is still open.
TEST(LuaRowContext, SinksAndDialogAnswersOutliveTheirContext) {
  kv::test::TempDir dir;
  write_file(dir.path() / "late.lua", "return {}\n");
  ScriptedDialogs dialogs;
  kv::lua::LogSink sink;
  std::function<kv::lua::LogSink(std::uint64_t)> sinks;
  {
    LuaRowContext rows;
    rows.dialogs = &dialogs;
    sink = rows.live_log_sink(3);
    sinks = rows.live_log_sinks();
    rows.request_load(7);
  }
  sink({0, "late line"});
  sinks(4)({1, "later line"});
  dialogs.answer = dir.path() / "late.lua";
  dialogs.pump();
  EXPECT_EQ(dialogs.requests.size(), 1u);
}

// --- Script files ----------------------------------------------------------------------------

TEST(LuaRowFiles, SaveWritesTheAppliedScriptAndLoadAsksBeforeReplacingUserText) {
  RowRig rig;
  kv::test::TempDir dir;
  ScriptedDialogs dialogs;
  rig.rows.dialogs = &dialogs;
  json spec = lua_spec("");
  rig.frame(spec);
  RowCache& cache = rig.cache();

  // Load into a blank row: taken at once, CR LF turned into LF.
  write_file(dir.path() / "crlf.lua", "local M = {}\r\nM.params = {}\r\nreturn M\r\n");
  dialogs.answer = dir.path() / "crlf.lua";
  rig.rows.press(0, "Load");
  rig.frame(spec);
  ASSERT_EQ(dialogs.requests.back(), FileDialogKind::open_lua_script);
  rig.frame(spec);
  EXPECT_EQ(spec["params"]["script"], "")
      << "nothing is taken before the dialog's result is pumped";
  dialogs.pump();
  EXPECT_TRUE(rig.frame(spec));
  EXPECT_EQ(spec["params"]["script"], "local M = {}\nM.params = {}\nreturn M\n");
  EXPECT_EQ(rig.last_line(), "Loaded from " + (dir.path() / "crlf.lua").string());

  // Save while the editor holds unsaved edits: the applied script is written.
  cache.editor->set_text("local M = {}\nM.params = {}\n-- not applied\nreturn M\n");
  dialogs.answer = dir.path() / "saved.lua";
  rig.rows.press(0, "Save");
  rig.frame(spec);
  EXPECT_EQ(dialogs.requests.back(), FileDialogKind::save_lua_script);
  dialogs.pump();
  rig.frame(spec);
  EXPECT_EQ(read_file(dir.path() / "saved.lua"), "local M = {}\nM.params = {}\nreturn M\n");
  EXPECT_EQ(rig.last_line(), "Saved to " + (dir.path() / "saved.lua").string());

  // A save that cannot write leaves the file there as it was.
  fs::create_directory(dir.path() / "taken.lua");
  dialogs.answer = dir.path() / "taken.lua";
  rig.rows.press(0, "Save");
  rig.frame(spec);
  dialogs.pump();
  rig.frame(spec);
  EXPECT_EQ(rig.last_line(),
            "Save failed: could not open file for writing: " + (dir.path() / "taken.lua").string());
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken.lua"));

  // A binary file is refused.
  write_file(dir.path() / "nul.lua", std::string("a\0b", 3));
  dialogs.answer = dir.path() / "nul.lua";
  rig.rows.press(0, "Load");
  rig.frame(spec);
  dialogs.pump();
  rig.frame(spec);
  EXPECT_EQ(rig.last_line(), "Load failed: file contains NUL bytes (binary file?)");

  // The row holds a user's script now: a loaded file waits for "Replace".
  recompile_row(cache, spec, "local M = {}\nM.mine = true\nreturn M\n");
  write_file(dir.path() / "other.lua", "local M = {}\nM.other = true\nreturn M\n");
  dialogs.answer = dir.path() / "other.lua";
  rig.rows.press(0, "Load");
  rig.frame(spec);
  dialogs.pump();
  rig.frame(spec);
  EXPECT_EQ(cache.pending_replacement.label, "file: " + (dir.path() / "other.lua").string());
  EXPECT_EQ(spec["params"]["script"], "local M = {}\nM.mine = true\nreturn M\n");
  rig.frame(spec);  // the question opens
  rig.rows.press(0, "Replace");
  EXPECT_TRUE(rig.frame(spec));
  EXPECT_EQ(spec["params"]["script"], "local M = {}\nM.other = true\nreturn M\n");
  EXPECT_FALSE(cache.pending_replacement.pending);
  EXPECT_TRUE(cache.pending_replacement.text.empty());

  // A cancelled dialog says nothing.
  const auto lines_before = cache.console.size();
  dialogs.answer.reset();
  rig.rows.press(0, "Load");
  rig.frame(spec);
  dialogs.pump();
  rig.frame(spec);
  EXPECT_EQ(cache.console.size(), lines_before);
}

TEST(LuaRowFiles, AnOutsideEditorsSavesAreTakenOnceSettledAndOnlyWhenTheTextChanged) {
  RowRig rig;
  kv::test::TempDir dir;
  kv::test::ScopedEnv cache_home("XDG_CACHE_HOME", dir.path().c_str());
  json spec = lua_spec("local M = {}\nreturn M\n");
  rig.frame(spec);
  RowCache& cache = rig.cache();

  rig.rows.press(0, "Open externally");
  rig.frame(spec);
  ASSERT_EQ(rig.launched.size(), 1u);
  const fs::path scratch = rig.launched[0];
  char name[16];
  std::snprintf(name, sizeof(name), "%08x.lua", *rig.rows.key_of_stage(0));
  EXPECT_EQ(scratch, dir.path() / "kavora" / ("lua_scratch-" + std::to_string(::getpid())) / name);
  EXPECT_EQ(read_file(scratch), "local M = {}\nreturn M\n");
  struct stat st {};
  ASSERT_EQ(::stat(scratch.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(scratch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  const auto recompiles = [&] {
    int n = 0;
    for (const auto& e : cache.console) n += e.text.rfind("Script recompiled", 0) == 0 ? 1 : 0;
    return n;
  };
  const int before = recompiles();
  // Coarse file times: the outside editor saves a little later, twice within one poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  write_file(scratch, "local M = {}\nM.a = 1\nfunction M.apply(self, frame) end\nreturn M\n");
  write_file(scratch, "local M = {}\nM.b = 2\nfunction M.apply(self, frame) end\nreturn M\n");
  rig.frames(spec, 60);  // about 1 s of polls
  EXPECT_EQ(recompiles(), before + 1);
  EXPECT_EQ(spec["params"]["script"],
            "local M = {}\nM.b = 2\nfunction M.apply(self, frame) end\nreturn M\n");

  // Saved again with the same text: only its time changes, nothing is recompiled.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  write_file(scratch, "local M = {}\nM.b = 2\nfunction M.apply(self, frame) end\nreturn M\n");
  rig.frames(spec, 60);
  EXPECT_EQ(recompiles(), before + 1);

  rig.rows.press(0, "Stop external editing");
  rig.frame(spec);
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_FALSE(cache.external_editing);
  EXPECT_TRUE(cache.scratch_path.empty());
}

TEST(LuaRowFiles, AScratchFolderThatCannotBeMadeIsReportedOnTheConsole) {
  RowRig rig;
  kv::test::TempDir dir;
  write_file(dir.path() / "kavora", "a file where the folder should be");
  kv::test::ScopedEnv cache_home("XDG_CACHE_HOME", dir.path().c_str());
  json spec = lua_spec("");
  rig.frame(spec);
  rig.rows.press(0, "Open externally");
  rig.frame(spec);
  EXPECT_EQ(rig.last_line().rfind("Open externally failed: ", 0), 0u) << rig.last_line();
  EXPECT_FALSE(rig.cache().external_editing);
  EXPECT_TRUE(rig.launched.empty());
}

TEST(LuaRowFiles, TheDesktopOpenerGetsThePathAsOneArgumentInASessionOfItsOwn) {
  kv::test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path report = dir.path() / "report.txt";
  // A stand-in opener that writes down its arguments, its session and its standard input.
  write_file(bin / "xdg-open",
             "#!/bin/sh\n"
             "{ printf '%s\\n' \"$#\" \"$1\"; readlink /proc/self/fd/0;\n"
             "  [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo own-session; } > '" +
                 report.string() +
                 ".tmp'\n"
                 "mv '" +
                 report.string() + ".tmp' '" + report.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string search =
      bin.string() + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin");
  kv::test::ScopedEnv path("PATH", search.c_str());

  const fs::path odd = dir.path() / "a b; $(touch pwned) 'q'.lua";
  LuaRowContext rows;
  rows.launch_with_desktop_opener(odd);
  for (int i = 0; i < 500 && !fs::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(report));
  EXPECT_EQ(read_file(report), "1\n" + odd.string() + "\n/dev/null\nown-session\n");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// --- Completion, signature help and hover --------------------------------------------------

TEST(LuaRowCompletion, WhenTheListOpensAndWhatChainItCompletes) {
  struct Trigger {
    const char* before;
    bool changed;
    bool forced;
    bool opens;
    CompletionMode mode;
  };
  constexpr CompletionMode none = CompletionMode::none;
  constexpr CompletionMode members = CompletionMode::members;
  constexpr CompletionMode identifiers = CompletionMode::identifiers;
  const Trigger triggers[] = {
      {"kv.buffer.", true, false, true, members}, {"kv.buffer.", false, false, false, none},
      {"self:", true, false, true, members},      {"x", true, false, false, none},
      {"xy", true, false, true, identifiers},     {"x", true, true, true, identifiers},
      {"a ", true, false, false, none},           {"a ", false, true, true, identifiers},
      {"12", true, false, false, none},           {"12", true, true, true, identifiers},
      {"", false, true, true, identifiers},       {"", true, false, false, none},
  };
  for (const auto& t : triggers) {
    const auto [opens, mode] = completion_trigger(t.before, t.changed, t.forced);
    EXPECT_EQ(opens, t.opens) << t.before << " changed " << t.changed << " forced " << t.forced;
    if (t.opens) {
      EXPECT_EQ(mode, t.mode) << t.before;
    }
  }

  const std::pair<const char*, const char*> prefixes[] = {
      {"local b = kv.buffer.", "kv.buffer"},
      {"self:", "self"},
      {"x = M.", "M"},
      {"obj:m:", "obj.m"},
      {".", ""},
      {"x = .", ""},
      {"kv", ""},
      {"", ""},
  };
  for (const auto& [before, chain] : prefixes)
    EXPECT_EQ(member_access_prefix(before), chain) << before;

  const auto* min = kv::lua::builtin_api_annotations().find_function("kv.buffer.min");
  ASSERT_NE(min, nullptr);
  EXPECT_EQ(format_signature_with_active(*min, 2),
            "min(a: kv_buffer, b: kv_buffer, [out: kv_buffer?])");
}

// A row whose editor holds a text with the cursor at the end of a line, focused.
void start_editing(RowRig& rig, json& spec, const std::string& text, int line) {
  rig.frame(spec);
  RowCache& cache = rig.cache();
  cache.editor->set_text(text);
  const auto& cells = cache.editor->lines()[static_cast<std::size_t>(line)];
  cache.editor->set_cursor_position(
      {line, cache.editor->display_column(line, static_cast<int>(cells.size()))});
  rig.frames(spec, 2);
}

// The middle of a character's cell on the screen, where a mouse rests on it.
ImVec2 cell_centre(const CodeEditor& editor, int line, int column) {
  const ImVec2 origin = editor.text_origin();
  const float x = editor.text_distance_to_line_start({line, column});
  const float next = editor.text_distance_to_line_start({line, column + 1});
  return ImVec2(origin.x + editor.text_start() + (x + next) * 0.5f,
                origin.y + (static_cast<float>(line) + 0.5f) * editor.line_height());
}

std::string line_text(const CodeEditor& editor, int line) {
  std::string out;
  for (const auto& cell : editor.lines()[static_cast<std::size_t>(line)]) out += cell.ch;
  return out;
}

TEST(LuaRowCompletion, TheMemberListNarrowsTakesTheArrowsAndHoldsBackspace) {
  RowRig rig;
  json spec = lua_spec("");
  start_editing(rig, spec, "local M = {}\nfunction M.apply(self, frame)\n  \nend\nreturn M\n", 2);
  RowCache& cache = rig.cache();
  CompletionState& list = cache.completion;

  rig.type_each(spec, "kv.buffer.");
  ASSERT_TRUE(list.open);
  EXPECT_EQ(list.mode, CompletionMode::members);
  EXPECT_EQ(list.anchor_line, 2);
  EXPECT_EQ(list.anchor_column, 12);
  rig.type(spec, "c");
  rig.type(spec, "l");
  ASSERT_TRUE(list.open);
  EXPECT_EQ(list.anchor_column, 12);
  EXPECT_EQ(list.typed, "cl");
  ASSERT_GE(list.items.size(), 2u);
  EXPECT_FALSE(cache.editor->navigation_keys_enabled());

  const auto cursor = cache.editor->cursor_position();
  const std::string text = cache.editor->text();
  rig.press_key(spec, GuiKey::DownArrow);
  EXPECT_EQ(list.selected, 1);
  EXPECT_EQ(cache.editor->cursor_position(), cursor);
  rig.press_key(spec, GuiKey::Backspace);
  EXPECT_EQ(cache.editor->text(), text);
  rig.press_key(spec, GuiKey::Escape);
  EXPECT_FALSE(list.open);
  rig.press_key(spec, GuiKey::Backspace);
  EXPECT_EQ(cache.editor->text().size(), text.size() - 1);

  // Reopened on a new line, then the cursor goes to another line: the list closes.
  rig.type_each(spec, "\nkv.");
  ASSERT_TRUE(list.open);
  EXPECT_EQ(list.mode, CompletionMode::members);
  cache.editor->set_cursor_position({0, 0});
  rig.frame(spec);
  EXPECT_FALSE(list.open);

  // A single letter opens nothing; Ctrl+Space does.
  cache.editor->set_cursor_position({cache.editor->line_count() - 1, 0});
  rig.frame(spec);
  rig.type(spec, "t");
  EXPECT_FALSE(list.open);
  rig.press_key(spec, GuiKey::Space, true);
  EXPECT_TRUE(list.open);
  EXPECT_EQ(list.mode, CompletionMode::identifiers);
}

TEST(LuaRowCompletion, AcceptingOnTabbedAndNonAsciiLinesReplacesTheRightBytes) {
  struct Case {
    const char* line;  // the line before the typing, cursor at its end
  };
  const Case cases[] = {{"\t"}, {"\t\tlocal t = '\xc3\xa9\xc3\xa9' .. "}, {"x = '\xe2\x82\xac' "}};
  for (const auto& c : cases) {
    RowRig rig;
    json spec = lua_spec("");
    start_editing(rig, spec, std::string("local M = {}\n") + c.line + "\nreturn M\n", 1);
    RowCache& cache = rig.cache();
    rig.type_each(spec, "kv.buffer.cl");
    ASSERT_TRUE(cache.completion.open) << c.line;
    const auto item = cache.completion.items[static_cast<std::size_t>(cache.completion.selected)];
    rig.press_key(spec, GuiKey::Enter);
    const std::string expected = std::string(c.line) + "kv.buffer." + item.insert_text;
    EXPECT_EQ(line_text(*cache.editor, 1), expected) << c.line;
    EXPECT_EQ(cache.editor->cursor_position(),
              (CodeEditor::TextPos{
                  1, cache.editor->display_column(1, static_cast<int>(expected.size()))}))
        << c.line;
    EXPECT_FALSE(cache.completion.open);
  }
}

TEST(LuaRowCompletion, SignatureHelpAloneLeavesTheKeysToTheEditor) {
  RowRig rig;
  json spec = lua_spec("");
  start_editing(rig, spec, "local M = {}\nlocal c = kv.buffer.min(a, b, \nreturn M\n", 1);
  RowCache& cache = rig.cache();
  rig.frame(spec);
  EXPECT_FALSE(cache.completion.open);
  ASSERT_TRUE(cache.completion.signature_shown);
  ASSERT_NE(cache.completion.signature, nullptr);
  EXPECT_EQ(cache.completion.active_argument, 2);
  EXPECT_TRUE(cache.editor->navigation_keys_enabled());
  const int lines = cache.editor->line_count();
  rig.press_key(spec, GuiKey::Enter);
  EXPECT_EQ(cache.editor->line_count(), lines + 1);
}

TEST(LuaRowCompletion, HoverShowsAfterTheMouseRestsInOneCellAndHidesWhenItMoves) {
  RowRig rig;
  json spec = lua_spec("local M = {}\n\tkv.buffer.clone(x)\nreturn M\n");
  rig.frames(spec, 2);
  RowCache& cache = rig.cache();
  const CodeEditor& editor = *cache.editor;
  const auto at = [&](int line, int column) { return cell_centre(editor, line, column); };
  // "clone" behind a tab: display column 4 + 10.
  ImGui::GetIO().MousePos = at(1, 15);
  rig.frames(spec, 10);  // 160 ms
  EXPECT_FALSE(cache.completion.hover_shown);
  rig.frames(spec, 12);  // past 300 ms
  ASSERT_TRUE(cache.completion.hover_shown);
  ASSERT_TRUE(cache.completion.hover_info.has_value());
  EXPECT_NE((cache.completion.hover_info->title + cache.completion.hover_info->label).find("clone"),
            std::string::npos);
  ImGui::GetIO().MousePos = at(1, 16);
  rig.frame(spec);
  EXPECT_FALSE(cache.completion.hover_shown);
  // Past the end of a line shows nothing however long the mouse rests.
  ImGui::GetIO().MousePos = ImVec2(at(2, 8).x + 200.0f, at(2, 8).y);
  rig.frames(spec, 25);
  EXPECT_FALSE(cache.completion.hover_shown);
}

// The hover and signature tooltips keep their text on lines a reader can take in: a short text
// on one line, a long one wrapped at a fixed width, never one character a line.
TEST(LuaRowCompletion, TooltipsWrapTheirTextAtAReadableWidth) {
  const std::string kDumpingApply =
      "local M = {}\nfunction M.apply(frame)\n  local d = frame.distances\n"
      "  kv.debug.dump(d)\n  return frame\nend\nreturn M\n";
  struct Case {
    const char* what;
    std::string script;
    int line;
    int column;        // the hovered character; -1: no hover, the signature help alone
    const char* text;  // its start, as the tooltip shows it
    bool one_line;
  };
  const Case cases[] = {
      {"a local without a type", "local M = {}\nlocal gain = 2\nreturn M\n", 1, 8, "gain", true},
      {"a local given a field", kDumpingApply, 2, 8, "d: frame.distances", true},
      {"a documented function", kDumpingApply, 3, 12, "dump(value: any)", false},
      {"the signature help", "local M = {}\nlocal c = kv.buffer.min(a, b, \nreturn M\n", 1, -1,
       "min(a: kv_buffer, b: kv_buffer, [out: kv_buffer?])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RowRig rig;
    json spec = lua_spec(c.script);
    if (c.column < 0) {
      start_editing(rig, spec, c.script, 1);
    } else {
      rig.frames(spec, 2);
      ImGui::GetIO().MousePos = cell_centre(*rig.cache().editor, c.line, c.column);
    }
    rig.frames(spec, 25);  // past the hover's 300 ms, and frames for the tooltip to fit its text
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(tip->Active);
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    const float line = ImGui::GetTextLineHeight();
    const float wrap = ImGui::GetFontSize() * 35.0f;
    // The text's first line whole on the first line of the tooltip.
    EXPECT_GE(tip->ContentSize.x, ImGui::CalcTextSize(c.text).x) << tip->ContentSize.x;
    EXPECT_LE(tip->Size.x, wrap + 2.0f * padding.x + 1.0f);
    if (c.one_line) {
      EXPECT_LT(tip->ContentSize.y, 2.0f * line) << tip->ContentSize.y;
    }
  }
}

// --- Workspace -------------------------------------------------------------------------------

TEST(LuaWorkspace, WatchExpressions) {
  const json state = {
      {"params", {{"window", 5}}}, {"history", {{"[1]", {1, 2}}}}, {"list", {10, 20, 30}}};
  struct Case {
    const char* expression;
    json value;
  };
  const Case cases[] = {
      {"params.window", 5},
      {"params . window", 5},
      {"list [ 2 ]", 30},
      {"\tlist[0]", 10},
      {"history[1]", "<not an array>"},
      {"M.alpha", "<not found>"},
      {"params.window.x", "<not a table>"},
      {"list.x", "<not a table>"},
      {"list[3]", "<index out of range>"},
      {"list[99999999999999999999999999]", "<index out of range>"},
      {"a..b", "<bad expression>"},
      {"a[", "<bad expression>"},
      {"a[]", "<bad expression>"},
      {"a[-1]", "<bad expression>"},
      {"1a", "<bad expression>"},
      {"", "<bad expression>"},
      {"a b", "<bad expression>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evaluate_watch(c.expression, state), c.value) << c.expression;
}

TEST(LuaWorkspace, ShowsTheRowTransformersStateAndErrorsInOneSharedWindow) {
  RowRig rig;
  json first = lua_spec(kMovingAverage);
  json second = lua_spec(
      "local M = {}\nM.params = {}\nfunction M.apply(self, frame)\n"
      "  if frame.step_count > 0 then error('boom') end\nend\nreturn M\n");
  const std::vector<json*> both{&first, &second};
  rig.frame(both);
  rig.rows.press(0, "Open in Lua Workspace");
  rig.rows.press(1, "Open in Lua Workspace");
  rig.frame(both);
  RowCache& a = rig.cache(0);
  RowCache& b = rig.cache(1);
  ASSERT_TRUE(a.workspace.open);
  ASSERT_TRUE(b.workspace.open);
  EXPECT_EQ(a.transformer->trace_state(), a.workspace.trace);
  int windows = 0;
  for (ImGuiWindow* w : GImGui->Windows) {
    windows +=
        std::string_view(w->Name).find("###lua_workspace") != std::string_view::npos && w->Active
            ? 1
            : 0;
  }
  EXPECT_EQ(windows, 1);

  // The next compile publishes the state.
  rig.rows.press(0, "Reload");
  a.workspace.watches = {"params.window", "history[1]", "M.alpha"};
  rig.frame(both);
  const auto snapshot = a.workspace.trace->latest();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(evaluate_watch("params.window", snapshot->state), 5);
  EXPECT_EQ(evaluate_watch("history[1]", snapshot->state), "<not an array>");
  EXPECT_EQ(evaluate_watch("M.alpha", snapshot->state), "<not found>");

  // A failing run counts an error and marks its line; the next good apply clears the figure.
  kv::devices::ScanFrame frame;
  frame.result.distances = {1, 2, 3};
  rig.rows.frame_source = [&] { return &frame; };
  rig.rows.press(1, "Capture");
  rig.frame(both);
  rig.rows.press(1, "Run once");
  rig.frame(both);
  rig.frame(both);
  EXPECT_EQ(b.transformer->status().error_count, 1);
  const auto failed = b.workspace.trace->latest();
  ASSERT_NE(failed, nullptr);
  ASSERT_TRUE(failed->error.has_value());
  EXPECT_EQ(failed->error->line, 4);
  EXPECT_EQ(b.error_markers.count(4), 1u);
  rig.rows.press(1, "Reload");
  rig.frame(both);
  EXPECT_EQ(b.transformer->status().error_count, 0);

  // Closing detaches the row's trace state.
  rig.rows.press(0, "Close Lua Workspace");
  rig.frame(both);
  EXPECT_FALSE(a.workspace.open);
  EXPECT_EQ(a.transformer->trace_state(), nullptr);
}

}  // namespace
}  // namespace kv::editor
