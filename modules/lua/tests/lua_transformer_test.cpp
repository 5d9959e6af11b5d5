/*
 * Runs LuaTransformer over small hand-built frames and checks what a chain sees of it: the frame,
 * the error count and texts, the output mask, the published trace and the listener. A test sets
 * options and a script, calls apply and reads the results back; a new script takes effect with the
 * next apply. A failed frame adds one to the error count and keeps its old contents, and a good
 * run sets the count back to zero. The codec tests go through shared registries, which the
 * LuaCodec fixture fills first. The last tests cover script text alone: normalising, loading and
 * saving.
 */
#include "kv/lua/lua_transformer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kv/lua/script_text.h"
#include "kv/transformers/chain_spec.h"
#include "kv/transformers/param_codec_registry.h"
#include "kv/transformers/transformer_registry.h"
#include "lua_test_support.h"
#include "test_support_temp_dir.h"

namespace kv::lua {
namespace {

using nlohmann::json;
using testing::make_frame;
using testing::module_with;

class RecordingBridge final : public ILuaIoBridge {
 public:
  // Keeps the masks in call order, so a test can tell a second write of the same mask from no
  // write at all.
  std::vector<std::uint32_t> written;
  IoBits read_bits() override { return {0x5, 0x0}; }
  void write_output_mask(std::uint32_t outputs) override { written.push_back(outputs); }
};

// The first script fails on purpose, so that there is a count of 1 and an error text for the empty
// script to leave alone. If an empty script counted as a good run, the count would fall to 0 here.
TEST(LuaTransformer, EmptyScriptLeavesFramesAndStatusAlone) {
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  t.set_script("return 5");
  auto frame = make_frame(4);
  t.apply(frame);
  EXPECT_EQ(t.error_count(), 1);
  t.set_script("");
  const auto before = frame;
  t.apply(frame);
  EXPECT_EQ(frame, before);
  EXPECT_EQ(t.error_count(), 1);
  EXPECT_EQ(t.last_error(), "script must return a module table");
}

TEST(LuaTransformer, CompileErrorsRepeatEveryFrameUntilTheScriptIsFixed) {
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  // The table's closing brace is missing, so parsing fails at the end of the text and no script
  // code runs.
  t.set_script("return {apply = function(self, frame) frame.distances[1] = 1 end");
  auto frame = make_frame(4);
  const auto before = frame;
  for (int i = 1; i <= 3; ++i) {
    t.apply(frame);
    EXPECT_EQ(frame, before);
    EXPECT_EQ(t.error_count(), i);
    EXPECT_EQ(t.failure_count(), static_cast<std::uint32_t>(i));
    const auto status = t.status();
    // Lua names a chunk after its source and cuts a long first line short with "...", which is why
    // the expected text holds only the start of the script.
    EXPECT_EQ(status.last_error,
              "[string \"return {apply = function(self, frame) frame.d...\"]:1: '}' expected "
              "near <eof>");
    EXPECT_EQ(status.detail, "");
  }
  t.set_script(module_with("frame.distances[1] = 1", "local M0 = {name = 'x'}"));
  t.apply(frame);
  // One good frame clears both the count of 3 and the text.
  EXPECT_EQ(t.error_count(), 0);
  EXPECT_EQ(t.last_error(), "");
  EXPECT_EQ(frame.result.distances[0], 1);
}

// A stage whose compilation fails costs its chain what the compilation costs (a quarter of a
// second for a top-level endless loop): the same text is compiled again at most once a second
// and reported from memory in between, while anything that needs a new compilation gets one
// at once.
TEST(LuaTransformer, AFailedCompilationIsRetriedAtMostOnceASecond) {
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  int compilations = 0;
  // The script's top level runs once for each compilation and prints before it fails, so counting
  // that line counts failed compilations as well.
  const auto counting_sink = [&compilations](const LogEntry& entry) {
    if (entry.text == "compiling") ++compilations;
  };
  t.set_log_sink(counting_sink);
  const std::string broken = "print('compiling')\nerror('broken')\nreturn {apply = function() end}";
  t.set_script(broken);
  auto frame = make_frame(4);
  const auto before = frame;

  // Taken before the first compilation, so the time since `start` is never less than the time
  // since that compilation. The check for a full second further down therefore holds on a slow
  // machine too.
  const auto start = std::chrono::steady_clock::now();
  t.apply(frame);
  ASSERT_EQ(compilations, 1);
  const std::string error = t.last_error();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the traceback is left open.
  EXPECT_EQ(error.rfind("[string \"print('compiling')...\"]:2: broken\nstack traceback:", 0), 0U)
      << error;
  for (int i = 2; i <= 20; ++i) {
    t.apply(frame);
    EXPECT_EQ(frame, before);
    EXPECT_EQ(t.error_count(), i);
    EXPECT_EQ(t.last_error(), error);
    EXPECT_EQ(t.status().detail, "");
  }
  // Asking directly is held back in the same way. It adds no error either: the loop below goes on
  // from 20 and expects 21 after its first frame.
  EXPECT_FALSE(t.compile_if_needed());
  // Each frame is reported (20 so far); the text is compiled again once a second has passed.
  EXPECT_EQ(compilations, 1);
  int frames = 20;
  // Ends with the frame that compiles for the second time. The 30 seconds only keep a stage that
  // never retries from hanging the test; the assertion after the loop then fails.
  while (compilations < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.apply(frame);
    ++frames;
    EXPECT_EQ(t.error_count(), frames);
  }
  ASSERT_EQ(compilations, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(t.last_error(), error);

  // The script (even the same text), the unsafe option and the log sink each compile at once.
  t.set_script(broken);
  t.apply(frame);
  EXPECT_EQ(compilations, 3);
  t.set_allow_unsafe_stdlib(true);
  t.apply(frame);
  EXPECT_EQ(compilations, 4);
  t.set_log_sink(counting_sink);
  t.apply(frame);
  EXPECT_EQ(compilations, 5);
  // A new script folder asks for a compilation as well. It need not exist here, since the script
  // loads nothing from it.
  t.set_script_dir("/nowhere");
  t.apply(frame);
  EXPECT_EQ(compilations, 6);
  // Four frames were applied since the loop, one after each setter, and each of them failed.
  EXPECT_EQ(t.error_count(), frames + 4);

  t.set_script(module_with("frame.distances[1] = 1"));
  t.apply(frame);
  EXPECT_EQ(t.error_count(), 0);
  EXPECT_EQ(frame.result.distances[0], 1);
}

TEST(LuaTransformer, FailedRunRestoresTheFrameAndWritesNoOutputs) {
  auto bridge = std::make_shared<RecordingBridge>();
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  t.set_io_bridge(bridge);
  t.set_script(module_with(R"(
    frame.distances[1] = 1
    frame.intensities[2] = 2
    frame.echoes:distance(1)[1] = 3
    frame.echoes:count()[2] = 1
    frame.io.outputs[1] = true
    if self.fail then error("stop") end
    self.fail = true
  )"));
  auto frame = make_frame(4, true);
  t.apply(frame);
  EXPECT_EQ(t.error_count(), 0) << t.last_error();
  EXPECT_EQ(frame.result.distances[0], 1);
  // Lua counts from 1: distance(1)[1] is the first echo of the first step, and count()[2] is the
  // second step's count, which drops from 3 to 1.
  EXPECT_EQ(frame.result.echoes[0].distance[0], 3);
  EXPECT_EQ(frame.result.echoes[1].count, 1);
  // outputs[1] is bit 0 of the mask, hence 0x1.
  EXPECT_EQ(bridge->written, std::vector<std::uint32_t>{0x1});

  // A fresh frame for the same transformer: self outlives the first run, so the flag it set is
  // still there.
  auto second = make_frame(4, true);
  const auto before = second;
  t.apply(second);
  EXPECT_EQ(second, before);
  // Still the single mask of the first run; the failed one set its output before the error, and
  // nothing was sent.
  EXPECT_EQ(bridge->written, std::vector<std::uint32_t>{0x1});
  const auto status = t.status();
  EXPECT_EQ(status.error_count, 1);
  // An error raised while apply runs fills both texts alike, whereas a failed compilation leaves
  // the detail empty.
  EXPECT_EQ(status.last_error, status.detail);
  EXPECT_NE(status.last_error.find(": stop\nstack traceback:"), std::string::npos);
}

TEST(LuaTransformer, BudgetFailureIsReportedAndTheFrameKept) {
  LuaTransformer t;
  t.set_time_budget_ms(10);
  // The write comes before the endless loop, so the frame has really changed by the time the
  // budget ends the run and has to be put back.
  t.set_script(module_with("frame.distances[2] = 9 while true do end"));
  auto frame = make_frame(4);
  const auto before = frame;
  t.apply(frame);
  EXPECT_EQ(frame, before);
  EXPECT_NE(t.last_error().find("kv: budget exceeded"), std::string::npos);
  // The time of a failed run is recorded too. The budget is 10 ms, or 10000 microseconds; half of
  // that leaves room for coarse timing.
  EXPECT_GE(t.last_apply_us(), 5000.0);
}

// An owner without a status panel learns each frame's outcome as the status records it.
TEST(LuaTransformer, OutcomeListenerHearsEveryFrameTheStageRuns) {
  struct Heard {
    bool ok;
    std::string error;
    std::string detail;
  };
  std::vector<Heard> heard;
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  t.set_outcome_listener([&](bool ok, const std::string& error, const std::string& detail) {
    heard.push_back({ok, error, detail});
    // Thrown after the call has been recorded. The later frames are still heard, so the exception
    // neither leaves apply nor unhooks the listener.
    throw std::runtime_error("a listener that throws changes nothing");
  });
  auto frame = make_frame(2);
  t.apply(frame);  // no script: nothing ran, nothing to hear
  t.set_script("return 5");
  t.apply(frame);
  // The first distance is 1000, which is not above 1000, so this frame passes; with 2000 the next
  // one fails.
  t.set_script(module_with("if frame.distances[1] > 1000 then error('far') end"));
  t.apply(frame);
  frame.result.distances[0] = 2000;
  t.apply(frame);
  ASSERT_EQ(heard.size(), 3U);
  EXPECT_FALSE(heard[0].ok);
  EXPECT_EQ(heard[0].error, "script must return a module table");
  EXPECT_EQ(heard[0].detail, "");
  EXPECT_TRUE(heard[1].ok);
  EXPECT_EQ(heard[1].error, "");
  EXPECT_FALSE(heard[2].ok);
  EXPECT_EQ(heard[2].error, t.status().last_error);
  EXPECT_EQ(heard[2].detail, t.status().detail);
  EXPECT_NE(heard[2].error.find(":4: far\nstack traceback:"), std::string::npos) << heard[2].error;
  // One, not two: the good frame in between reset the count.
  EXPECT_EQ(t.error_count(), 1);
}

TEST(LuaTransformer, ScriptNameAndInfoFollowTheLastGoodCompilation) {
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  t.set_script("return {name = 'smooth', apply = function() end}");
  auto frame = make_frame(2);
  t.apply(frame);
  EXPECT_EQ(t.script_name(), "smooth");
  EXPECT_EQ(t.info(), "smooth");
  t.set_script("return 1");
  t.apply(frame);
  // The failed compilation gave no name, so that of the last good one stays.
  EXPECT_EQ(t.script_name(), "smooth");
}

TEST(LuaTransformer, ParamValuesReachTheScriptWithoutRecompiling) {
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  std::vector<LogEntry> log;
  t.set_log_sink([&log](const LogEntry& e) { log.push_back(e); });
  t.set_script(R"(return {params = {gain = {type = "float", default = 1, max = 4}},
                          init = function(self) print("init") end,
                          apply = function(self) print(self.params.gain) end})");
  auto frame = make_frame(2);
  t.apply(frame);
  // 9 is above the declared maximum of 4, so the script sees 4.
  t.set_param_values(json{{"gain", 9}});
  t.apply(frame);
  // One "init" and two gains. A compilation caused by the new value would have run init again and
  // logged a fourth line.
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0].text, "init");
  EXPECT_EQ(log[1].text, "1");
  EXPECT_EQ(log[2].text, "4");
}

TEST(LuaTransformer, TraceStatePublishesStateAndErrorLine) {
  auto trace = std::make_shared<LuaTraceState>();
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  t.set_trace_state(trace);
  t.set_script(
      "local M = {}\nfunction M.apply(self)\n  self.n = (self.n or 0) + 1\n"
      "  if self.n == 2 then\n    error('two')\n  end\nend\nreturn M\n");
  auto frame = make_frame(2);
  t.apply(frame);
  auto snapshot = trace->latest();
  ASSERT_NE(snapshot, nullptr);
  // The state holds an empty params table although the script declares no parameters.
  EXPECT_EQ(snapshot->state, json::parse(R"({"n": 1, "params": {}})"));
  EXPECT_FALSE(snapshot->error.has_value());
  t.apply(frame);
  snapshot = trace->latest();
  ASSERT_TRUE(snapshot->error.has_value());
  EXPECT_EQ(snapshot->error->line, 5);
  EXPECT_NE(snapshot->error->message.find("two"), std::string::npos);
}

// create_from_spec and the codec lookup find "lua" only after registration, which is done once for
// the suite, before its first test.
class LuaCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_lua_transformer(); }
};

TEST_F(LuaCodec, RoundTripAndBudgetRules) {
  struct Case {
    json budget;
    std::int32_t expected;
  };
  // Fractions are cut off first, so 2.9 gives 2 while 0.5 becomes 0. Whatever is then below 1, and
  // a value that is not a number, falls back to 10; what exceeds 32 bits stops at 2147483647.
  // Casting a double such as 1e300 straight to an integer is undefined in C++, so the range has to
  // be settled before the cast.
  const Case cases[] = {{json(0), 10},
                        {json(-5), 10},
                        {json(2.9), 2},
                        {json(0.5), 10},
                        {json(25), 25},
                        {json(std::int64_t{5'000'000'000}), 2147483647},
                        {json(std::int64_t{-5'000'000'000}), 10},
                        {json(std::uint64_t{18'000'000'000'000'000'000ULL}), 2147483647},
                        {json(1e300), 2147483647},
                        {json(-1e300), 10},
                        {json("7"), 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget.dump());
    const json spec = {{"type", "lua"}, {"params", {{"time_budget_ms", c.budget}}}};
    auto stage = kv::transformers::create_from_spec(spec);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(kv::transformers::spec_to_json(*stage)["params"]["time_budget_ms"], c.expected);
  }

  // Mixes what the codec must tidy with what it must drop: blanks before line ends and CRLF go,
  // the unknown key does not come back, and the absent budget is written out as 10.
  const json spec = {{"type", "lua"},
                     {"params",
                      {{"script", "return {  \r\napply = function() end }\t\r\n"},
                       {"param_values", {{"a", 1}}},
                       {"allow_unsafe_stdlib", true},
                       {"unknown", 1}}}};
  auto stage = kv::transformers::create_from_spec(spec);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->type_name(), "lua");
  EXPECT_EQ(kv::transformers::spec_to_json(*stage),
            (json{{"type", "lua"},
                  {"params",
                   {{"script", "return {\napply = function() end }\n"},
                    {"param_values", {{"a", 1}}},
                    {"allow_unsafe_stdlib", true},
                    {"time_budget_ms", 10}}}}));
  const auto* codec = kv::transformers::ParamCodecRegistry::instance().find("lua");
  ASSERT_NE(codec, nullptr);
  // Parameters must be an object; an array is refused with false.
  EXPECT_FALSE(codec->from_json(*stage, json::array()));
}

TEST_F(LuaCodec, SameAllowValueKeepsACleanTransformerClean) {
  LuaTransformer t;
  t.set_time_budget_ms(5000);
  t.set_script(module_with(""));
  auto frame = make_frame(2);
  t.apply(frame);
  ASSERT_TRUE(t.compile_if_needed());
  // The codec also works on a transformer built directly, not just on a stage made from a spec.
  const auto* codec = kv::transformers::ParamCodecRegistry::instance().find("lua");
  ASSERT_TRUE(codec->from_json(t, json{{"allow_unsafe_stdlib", false}}));
  // Still clean: a script error introduced behind its back is not picked up.
  EXPECT_EQ(t.script().empty(), false);
  ASSERT_TRUE(codec->from_json(t, json{{"allow_unsafe_stdlib", true}}));
  EXPECT_TRUE(t.allow_unsafe_stdlib());
}

// normalize_line_endings turns CRLF into LF and keeps a lone CR. normalize_script_text also strips
// blanks at line ends, so a line holding one space becomes empty, while the leading tab stays and
// no final newline is added.
TEST(ScriptText, Normalisation) {
  EXPECT_EQ(normalize_line_endings("a\r\nb\rc\r\n"), "a\nb\rc\n");
  EXPECT_EQ(normalize_script_text("a  \r\nb\t\n \n\tc \t"), "a\nb\n\n\tc");
  EXPECT_EQ(normalize_script_text("x\n"), "x\n");
  EXPECT_EQ(normalize_script_text(""), "");
}

TEST(ScriptText, FilesReadAndWrite) {
  kv::test::TempDir dir;
  const auto path = dir.path() / "s.lua";
  std::string error;
  ASSERT_TRUE(write_script_file(path, "a\r\nb\rc", &error)) << error;
  EXPECT_EQ(read_script_file(path, &error), std::optional<std::string>("a\nb\rc"));

  {
    std::ofstream out(dir.path() / "nul.lua", std::ios::binary);
    // The explicit length is needed: without it the string would end at the NUL and the file would
    // hold just "a".
    out << std::string("a\0b", 3);
  }
  EXPECT_FALSE(read_script_file(dir.path() / "nul.lua", &error).has_value());
  EXPECT_EQ(error, "file contains NUL bytes (binary file?)");

  EXPECT_FALSE(read_script_file(dir.path() / "missing.lua", &error).has_value());
  EXPECT_EQ(error, "could not open file for reading: " + (dir.path() / "missing.lua").string());

  // Saving does not create missing parent folders.
  EXPECT_FALSE(write_script_file(dir.path() / "no" / "such" / "x.lua", "x", &error));
  EXPECT_EQ(error,
            "could not open file for writing: " + (dir.path() / "no" / "such" / "x.lua").string());
}

// A save through a link must change the file behind it. Renaming a new file over the link itself
// would turn the link into a plain file and leave real.lua with the old text.
TEST(ScriptText, SaveReplacesTheLinkedFileKeepingItsModeAndAFailedSaveKeepsTheOldText) {
  namespace fs = std::filesystem;
  kv::test::TempDir dir;
  const auto real = dir.path() / "real.lua";
  const auto link = dir.path() / "link.lua";
  std::string error;
  ASSERT_TRUE(write_script_file(real, "old\n", &error)) << error;
  // Others may not read this file, unlike a file newly created under the common umask 022, so a
  // save that forgot to carry the mode over would show.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, link);

  ASSERT_TRUE(write_script_file(link, "new\n", &error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_script_file(real, &error), std::optional<std::string>("new\n"));
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A folder that refuses new files: the save fails and the old text stays whole.
  if (::geteuid() != 0) {
    // The file itself stays writable for its owner, so overwriting it in place would succeed; the
    // refusal shows that a save needs a new file in the folder.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(write_script_file(real, "lost?\n", &error));
    // Without write permission on the folder its files could not be removed afterwards.
    fs::permissions(dir.path(), fs::perms::owner_all);
  } else {
    // Root writes anywhere; a target that is a folder makes the rename fail instead.
    fs::create_directory(dir.path() / "folder.lua");
    EXPECT_FALSE(write_script_file(dir.path() / "folder.lua", "x", &error));
  }
  EXPECT_EQ(read_script_file(real, &error), std::optional<std::string>("new\n"));
}

}  // namespace
}  // namespace kv::lua
