/*
 * Checks how editors share numbered slots through a folder with one JSON claim per process.
 * `acquire` reads the other claims, drops those that are too old or whose process has ended, picks
 * the lowest slot unused in the same workspace and writes its own claim. The liveness probe and
 * the clock are passed in, so the table can fix which processes run and how old a file is. After a
 * row's call the test looks at the returned slot, the files left in the folder and the claim read
 * back from disk.
 */
#include "services/slot_allocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::runtime::ModeId;
using namespace std::chrono_literals;

// Our own process id in these tests, which makes our claim file "500.json".
constexpr int kSelf = 500;

// The unnamed stream closes at the end of the statement, so the text is on disk before the caller
// changes the file's time or reads it.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Builds a well-formed claim as an editor would write it, so a row differs from a valid one just
// in the values it passes.
std::string claim(int pid, const char* workspace, int slot) {
  return nlohmann::json{{"app", "lumaro-studio"},
                        {"pid", pid},
                        {"slot", slot},
                        {"window_title", "editor"},
                        {"workspace", workspace}}
      .dump(2);
}

struct Entry {
  std::string name;
  std::string content;
  // How far before the test's `now` the file's last write is set; zero makes it fresh.
  fs::file_time_type::duration age = 0s;
};

struct Case {
  const char* what;
  std::vector<Entry> files;
  // Process ids the probe reports as running; other ids it is asked about count as ended. The
  // 30-day row lists 51 here, so that file is deleted for its age and not for a dead process.
  std::set<int> alive;
  ModeId mode;
  int expected_slot;
  std::vector<std::string> kept;  // besides our own claim
  std::vector<std::string> removed;
};

TEST(SlotAllocator, ClaimsTheLowestFreeSlotAmongLiveEditors) {
  // 30 days of 86,400 seconds each.
  constexpr auto kThirtyDays = std::chrono::seconds(2592000);
  const Case cases[] = {
      {"empty folder", {}, {}, ModeId::Gateway, 1, {}, {}},
      {"gap between live slots; other workspaces do not count",
       {{"11.json", claim(11, "gateway", 1)},
        {"13.json", claim(13, "gateway", 3)},
        {"21.json", claim(21, "simulation", 2)}},
       {11, 13, 21},
       ModeId::Gateway,
       2,
       {"11.json", "13.json", "21.json"},
       {}},
      {"an ended editor's file is deleted and its slot reused",
       {{"11.json", claim(11, "gateway", 1)}, {"12.json", claim(12, "gateway", 2)}},
       {12},
       ModeId::Gateway,
       1,
       {"12.json"},
       {"11.json"}},
      {"foreign, unknown, zero and incomplete records are ignored and kept",
       {{"31.json",
         nlohmann::json{{"app", "other"}, {"pid", 31}, {"slot", 1}, {"workspace", "gateway"}}
             .dump()},
        {"32.json", claim(32, "unknown", 1)},
        {"33.json", claim(33, "gateway", 0)},
        {"34.json", R"({"app": "lumaro-studio", "slot": 1, "workspace": "gateway"})"}},
       {},
       ModeId::Gateway,
       1,
       {"31.json", "32.json", "33.json", "34.json"},
       {}},
      {"malformed values make a record invalid, never an exception",
       {{"41.json", R"({"app": 5, "pid": 41, "slot": 1, "workspace": "gateway"})"},
        {"42.json", R"({"app": "lumaro-studio", "pid": "42", "slot": 1, "workspace": "gateway"})"},
        {"43.json", R"({"app": "lumaro-studio", "pid": 43, "slot": 1e30, "workspace": "gateway"})"},
        {"44.json",
         R"({"app": "lumaro-studio", "pid": 99999999999, "slot": 1, "workspace": "gateway"})"},
        {"45.json", R"({"app": "lumaro-studio", "pid": 45, "slot": 1, "workspace": ["gateway"]})"},
        {"46.json", "[1, 2, 3]"},
        {"47.json", "{not json"}},
       {41, 42, 43, 44, 45},
       ModeId::Gateway,
       1,
       {"41.json", "42.json", "43.json", "44.json", "45.json", "46.json", "47.json"},
       {}},
      {"older than 30 days is deleted unread; exactly 30 days is kept",
       {{"51.json", claim(51, "replay", 1), kThirtyDays + 1s},
        {"52.json", claim(52, "replay", 2), kThirtyDays}},
       {51, 52},
       ModeId::Replay,
       1,
       {"52.json"},
       {"51.json"}},
      {"leftover temporaries are neither read nor deleted",
       {{"61.json.tmp", claim(61, "proxy", 1)}, {"notes.txt", "x"}},
       {},
       ModeId::Proxy,
       1,
       {"61.json.tmp", "notes.txt"},
       {}},
      {"our own stale claim does not block us",
       {{"500.json", claim(kSelf, "simulation", 3)}},
       {},
       ModeId::Simulation,
       1,
       {},
       {}},
  };

  for (const auto& c : cases) {
    kv::test::TempDir dir;
    const auto folder = dir.path() / "instances";
    fs::create_directories(folder);
    // One instant serves both for the file times and for the allocator's clock. With a moving
    // clock, the file aged exactly 30 days would already be past the limit when it is checked.
    const auto now = fs::file_time_type::clock::now();
    for (const auto& f : c.files) {
      write_file(folder / f.name, f.content);
      fs::last_write_time(folder / f.name, now - f.age);
    }
    // Records the ids the probe is asked about, for the check below that our own is not among
    // them.
    std::set<int> asked;
    SlotAllocator allocator(folder, [&](int pid) {
      asked.insert(pid);
      return c.alive.count(pid) != 0;
    });
    allocator.set_clock([now] { return now; });
    // In the gap row, live gateway editors hold 1 and 3, so the answer is 2; the simulation
    // editor's 2 belongs to another workspace and does not block it.
    EXPECT_EQ(allocator.acquire(kSelf, c.mode, "editor"), c.expected_slot) << c.what;
    for (const auto& name : c.kept) EXPECT_TRUE(fs::exists(folder / name)) << c.what << " " << name;
    for (const auto& name : c.removed) {
      EXPECT_FALSE(fs::exists(folder / name)) << c.what << " " << name;
    }
    // Our own claim is set aside without a probe. That is why an old "500.json" with slot 3 does
    // not keep us from getting slot 1.
    EXPECT_EQ(asked.count(kSelf), 0U) << c.what;
    const auto own = read_slot_file(folder / "500.json");
    EXPECT_TRUE(own.valid) << c.what;
    EXPECT_EQ(own.slot, c.expected_slot) << c.what;
    EXPECT_EQ(own.mode, c.mode) << c.what;
    // A finished claim leaves no temporary of ours behind, unlike another process's leftover,
    // which stays.
    EXPECT_FALSE(fs::exists(folder / "500.json.tmp")) << c.what;
  }
}

TEST(SlotAllocator, WritesItsClaimAndMovesWithTheWorkspace) {
  kv::test::TempDir dir;
  const auto folder = dir.path() / "deep" / "instances";  // made on first write
  write_file(dir.path() / "placeholder", "");
  // Process 7 counts as running from the start but blocks nothing until its claim file is written
  // further down.
  SlotAllocator allocator(folder, [](int pid) { return pid == 7; });
  EXPECT_EQ(allocator.acquire(kSelf, ModeId::Simulation, "editor"), 1);
  std::ifstream in(folder / "500.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares the whole text, so the key order, the two-space indent and the missing final newline
  // are all part of what is checked.
  EXPECT_EQ(text,
            "{\n  \"app\": \"lumaro-studio\",\n  \"pid\": 500,\n  \"slot\": 1,\n"
            "  \"window_title\": \"editor\",\n  \"workspace\": \"simulation\"\n}");

  write_file(folder / "7.json", claim(7, "gateway", 1));
  // Changing workspace searches again from slot 1. Process 7 holds gateway slot 1, so we move to
  // 2, and the same file is rewritten with the new workspace and slot.
  EXPECT_EQ(allocator.acquire(kSelf, ModeId::Gateway, "editor"), 2);
  const auto own = read_slot_file(folder / "500.json");
  EXPECT_EQ(own.mode, ModeId::Gateway);
  EXPECT_EQ(own.slot, 2);
}

TEST(SlotAllocator, UnwritableFolderStillAnswersASlot) {
  kv::test::TempDir dir;
  write_file(dir.path() / "file", "x");
  // "file" is a regular file, so no folder can be made beneath it and the claim cannot be stored.
  // The caller still gets slot 1 instead of a failure.
  SlotAllocator allocator(dir.path() / "file" / "instances", [](int) { return true; });
  EXPECT_EQ(allocator.acquire(kSelf, ModeId::Proxy, "editor"), 1);
}

}  // namespace
}  // namespace kv::editor
