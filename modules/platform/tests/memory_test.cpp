#include "kv/platform/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MemoryRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kv-memory-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write(const fs::path& relative, const std::string& text) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A mount table with the unified hierarchy (root `root`) mounted at dir_/cg, between two
  // other mounts; and the process's cgroup file.
  void mount_and_group(const std::string& root, const std::string& cgroup_file) {
    write("mountinfo",
          "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
          "31 25 0:26 " +
              root + " " + (dir_ / "cg").string() +
              " rw,nosuid,nodev shared:9 - cgroup2 cgroup2 rw,nsdelegate\n"
              "32 25 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n");
    write("cgroup", cgroup_file);
  }
  std::optional<std::uint64_t> room() {
    return kv::platform::cgroup_memory_room(dir_ / "cgroup", dir_ / "mountinfo");
  }

  fs::path dir_;
};

// The least room along the way from the process's group up to the hierarchy's top, each
// group's limit less what it uses, its inactive file cache counted as room.
TEST_F(MemoryRoomTest, TheLeastRoomUnderEveryLimitAboveTheProcess) {
  struct Group {
    std::string path;  // under the mount point
    std::string max;   // "" for no memory.max file
    std::string current;
    std::string stat;
  };
  struct Case {
    const char* name;
    std::vector<Group> groups;
    std::optional<std::uint64_t> room;
  };
  const Case cases[] = {
      {"no limit anywhere",
       {{"", "", "", ""}, {"app", "max", "5000", ""}, {"app/editor", "max", "4000", ""}},
       std::nullopt},
      {"a limit on the process's own group",
       {{"app", "max", "5000", ""}, {"app/editor", "10000", "4000", ""}},
       6000},
      {"a parent's tighter limit counts",
       {{"app", "8000", "7000", ""}, {"app/editor", "10000", "4000", ""}},
       1000},
      {"inactive file cache is room",
       {{"app/editor", "10000", "9000", "anon 1000\nactive_file 3000\ninactive_file 5000\n"}},
       6000},
      {"over the limit leaves none", {{"app/editor", "10000", "12000", ""}}, 0},
      {"unreadable figures are no limit",
       {{"app", "lots", "1", ""}, {"app/editor", "10000", "", ""}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "cg");
    mount_and_group("/", "1:name=systemd:/\n4:memory:/elsewhere\n0::/app/editor\n");
    fs::create_directories(dir_ / "cg/app/editor");
    for (const auto& g : c.groups) {
      const fs::path at = fs::path("cg") / g.path;
      if (!g.max.empty()) write(at / "memory.max", g.max + "\n");
      if (!g.current.empty()) write(at / "memory.current", g.current + "\n");
      if (!g.stat.empty()) write(at / "memory.stat", g.stat);
    }
    EXPECT_EQ(room(), c.room);
  }
}

// Where the hierarchy is mounted and which of its groups the mount shows at its top decide
// which folders hold the process's limits.
TEST_F(MemoryRoomTest, TheProcessGroupIsFoundThroughTheMountTable) {
  write("cg/memory.max", "max\n");
  write("cg/memory.current", "1\n");
  write("cg/editor/memory.max", "3000\n");
  write("cg/editor/memory.current", "1000\n");

  // A container without its own cgroup namespace: the mount shows the container's group, and
  // the cgroup file names it from the hierarchy's root.
  mount_and_group("/machine/box", "0::/machine/box/editor\n");
  EXPECT_EQ(room(), 2000u);
  mount_and_group("/machine/box", "0::/machine/boxes/editor\n");
  EXPECT_EQ(room(), std::nullopt);

  // A mount point with a space, escaped in the table.
  const fs::path spaced = dir_ / "c g";
  fs::create_directories(spaced / "editor");
  std::ofstream(spaced / "editor/memory.max") << "500\n";
  std::ofstream(spaced / "editor/memory.current") << "100\n";
  std::string escaped = spaced.string();
  escaped.replace(escaped.find(' '), 1, "\\040");
  write("mountinfo", "31 25 0:26 / " + escaped + " rw - cgroup2 cgroup2 rw\n");
  write("cgroup", "0::/editor\n");
  EXPECT_EQ(room(), 400u);

  // Only the legacy hierarchies, or no unified mount: nothing to go by.
  mount_and_group("/", "4:memory:/editor\n");
  EXPECT_EQ(room(), std::nullopt);
  write("mountinfo", "22 1 0:21 / /proc rw,nosuid - proc proc rw\n");
  write("cgroup", "0::/editor\n");
  EXPECT_EQ(room(), std::nullopt);
  // A group name that would climb out of the mount.
  mount_and_group("/", "0::/../editor\n");
  EXPECT_EQ(room(), std::nullopt);
}

TEST_F(MemoryRoomTest, MeminfoAvailableInBytes) {
  write("meminfo",
        "MemTotal:       24000000 kB\nMemFree:  100 kB\nMemAvailable:    20000 kB\n"
        "SwapFree:  900000 kB\n");
  EXPECT_EQ(kv::platform::meminfo_available_bytes(dir_ / "meminfo"), 20000u * 1024);
  write("meminfo", "MemTotal:       24000000 kB\nMemFree:  100 kB\n");
  EXPECT_EQ(kv::platform::meminfo_available_bytes(dir_ / "meminfo"), std::nullopt);
  EXPECT_EQ(kv::platform::meminfo_available_bytes(dir_ / "absent"), std::nullopt);
  // This machine's own figure is there and no more than its memory.
  const auto own = kv::platform::available_memory_bytes();
  ASSERT_TRUE(own.has_value());
  EXPECT_LE(*own, static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                      static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

}  // namespace
