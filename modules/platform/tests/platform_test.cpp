/*
 * Exercises atomic file replacement, process queries and the choice of configuration folder
 * against the real file system, process table and environment. The file tests each work in a fresh
 * temporary folder: they write through atomic_write_file, read the result back, and count the
 * folder's entries to show that no temporary file stayed behind. Failure cases also check the
 * reported reason and that what was there before is unchanged. The configuration folder test
 * alters environment variables that the whole process shares, so it saves them first and restores
 * them at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kv/platform/atomic_file.h"
#include "kv/platform/process.h"
#include "kv/platform/user_dirs.h"

namespace {

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kv-plat-XXXXXX").string();
  // mkdtemp replaces the X's inside tmpl and returns a pointer into that same buffer, so the path
  // has to be built from it before tmpl goes out of scope.
  return ::mkdtemp(tmpl.data());
}

// A file that cannot be opened gives an empty string, just as an empty file does. The tests
// therefore expect non-empty contents, which a missing file cannot match.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(AtomicWriteFileTest, ReplacesTheTargetWholeAndKeepsItsMode) {
  auto dir = make_temp_dir();
  auto target = dir / "f.txt";
  ASSERT_TRUE(kv::platform::atomic_write_file(target, "first"));
  EXPECT_EQ(read_all(target), "first");
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(kv::platform::atomic_write_file(target, std::string(100000, 'x')));
  EXPECT_EQ(read_all(target).size(), 100000u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The one entry is the target. A temporary file left beside it would make two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove_all(dir);
}

TEST(AtomicWriteFileTest, MissingFolderFailsWithAReasonAndLeavesNothing) {
  auto dir = make_temp_dir();
  std::string why;
  EXPECT_FALSE(kv::platform::atomic_write_file(dir / "no" / "f.txt", "x", &why));
  EXPECT_NE(why.find("cannot create temporary file"), std::string::npos) << why;
  // The missing parent must not be created as a side effect of the failed write.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  std::filesystem::remove_all(dir);
}

TEST(AtomicWriteFileTest, AFailedCheckKeepsTheOldTargetAndLeavesNoTemporaryFile) {
  auto dir = make_temp_dir();
  auto target = dir / "f.txt";
  ASSERT_TRUE(kv::platform::atomic_write_file(target, "old"));
  std::string seen;
  std::string why;
  const kv::platform::TempFileCheck refuse = [&](const std::filesystem::path& temp,
                                                 std::string* message) {
    // Reading the file from inside the check shows when it runs: the new contents are already
    // complete in the temporary file, while the target still holds "old".
    seen = read_all(temp);
    *message = "refused";
    return false;
  };
  EXPECT_FALSE(kv::platform::atomic_write_file(target, "new", refuse, &why));
  EXPECT_EQ(seen, "new");
  // The check's own message reaches the caller word for word, with nothing put before it.
  EXPECT_EQ(why, "refused");
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);

  const kv::platform::TempFileCheck accept = [](const std::filesystem::path&, std::string*) {
    return true;
  };
  ASSERT_TRUE(kv::platform::atomic_write_file(target, "new", accept, &why));
  EXPECT_EQ(read_all(target), "new");
  std::filesystem::remove_all(dir);
}

// Counts direct entries only. Links and hidden files are included, so a dot-named temporary file
// would show up too.
std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

// A dotfiles link keeps pointing at its file, which is replaced in its own folder.
TEST(AtomicWriteFileTest, WritesThroughSymbolicLinksAndKeepsThem) {
  const auto dir = make_temp_dir();
  const auto home = dir / "home";
  const auto dotfiles = dir / "dotfiles";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(dotfiles);
  { std::ofstream(dotfiles / "prefs.json") << "old"; }
  ::chmod((dotfiles / "prefs.json").c_str(), 0600);
  // A relative link to a relative link in another folder.
  std::filesystem::create_symlink("prefs.json", dotfiles / "current.json");
  // Each relative link is resolved from the folder that holds it, not from the working directory:
  // home/prefs.json leads to dotfiles/current.json, which leads to dotfiles/prefs.json. Resolving
  // the second step from home would lead back to the first link.
  std::filesystem::create_symlink("../dotfiles/current.json", home / "prefs.json");

  std::string why;
  ASSERT_TRUE(kv::platform::atomic_write_file(home / "prefs.json", "new", &why)) << why;
  EXPECT_TRUE(std::filesystem::is_symlink(home / "prefs.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dotfiles / "current.json"));
  EXPECT_EQ(read_all(dotfiles / "prefs.json"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dotfiles / "prefs.json").c_str(), &st), 0);
  // The wider mask also takes in the set-user-ID, set-group-ID and sticky bits, so none of them
  // may appear on the new file.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entries(home), 1u);
  // The real file and current.json. The replacement happens in this folder, so a leftover
  // temporary file would be counted here.
  EXPECT_EQ(entries(dotfiles), 2u);

  // A link whose file does not exist yet: the file is made where the link points.
  std::filesystem::create_symlink(dotfiles / "later.json", home / "later.json");
  ASSERT_TRUE(kv::platform::atomic_write_file(home / "later.json", "made", &why)) << why;
  EXPECT_TRUE(std::filesystem::is_symlink(home / "later.json"));
  EXPECT_EQ(read_all(dotfiles / "later.json"), "made");
  ASSERT_EQ(::stat((dotfiles / "later.json").c_str(), &st), 0);
  // There was no earlier file to take a mode from, so this is the mode given to a newly made one.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::filesystem::remove_all(dir);
}

// What is not a regular file is left as it is: a FIFO keeps its reader, a device stays a
// device (its mode was once copied onto the file that replaced it: 0666 for /dev/null).
TEST(AtomicWriteFileTest, RefusesTargetsThatAreNotRegularFiles) {
  const auto dir = make_temp_dir();
  struct Case {
    const char* name;
    // Creates the target and tells whether that worked. A plain function pointer is enough because
    // the lambdas capture nothing.
    bool (*make)(const std::filesystem::path&);
    std::filesystem::file_type type;  // of the target, links followed
  };
  const Case cases[] = {
      {"fifo", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
       std::filesystem::file_type::fifo},
      {"device",
       [](const std::filesystem::path& p) {
         // Making a device node needs the privilege to; without it the case is skipped.
         return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
       },
       std::filesystem::file_type::character},
      {"link to a device",
       [](const std::filesystem::path& p) { return ::symlink("/dev/null", p.c_str()) == 0; },
       std::filesystem::file_type::character},
      {"folder", [](const std::filesystem::path& p) { return ::mkdir(p.c_str(), 0755) == 0; },
       std::filesystem::file_type::directory},
      {"link to a folder",
       [](const std::filesystem::path& p) { return ::symlink(".", p.c_str()) == 0; },
       std::filesystem::file_type::directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / c.name;
    if (!c.make(target)) continue;
    // Counted after the target is made and again after the refused write, so equal numbers mean
    // that nothing was added or removed.
    const auto before = entries(dir);
    std::string why;
    EXPECT_FALSE(kv::platform::atomic_write_file(target, "x", &why));
    EXPECT_EQ(why, "not a regular file");
    // status() follows links, so a link to a device must still report a character device. Had the
    // link been replaced by a file, the type would be regular.
    EXPECT_EQ(std::filesystem::status(target).type(), c.type);
    EXPECT_EQ(entries(dir), before);
  }

  // A loop of links ends in no file at all.
  std::filesystem::create_symlink("b", dir / "a");
  // The first link pointed at a name that did not exist yet, which symlinks allow; this one closes
  // the loop.
  std::filesystem::create_symlink("a", dir / "b");
  std::string why;
  EXPECT_FALSE(kv::platform::atomic_write_file(dir / "a", "x", &why));
  EXPECT_EQ(why, (dir / "a").string() + ": Too many levels of symbolic links");
  // is_symlink looks at the link itself without following it, so it still works on a loop.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "a"));
  std::filesystem::remove_all(dir);
}

TEST(ProcessTest, ExecutablePathAndLiveness) {
  auto exe = kv::platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  // Tied to the name of the test binary: renaming the build target means changing this too.
  EXPECT_EQ(exe->filename(), "kv_platform_tests");
  EXPECT_TRUE(kv::platform::process_alive(kv::platform::current_process_id()));

  pid_t child = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // runner, so its output is not written twice.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Valid only after waitpid: until it is reaped, an exited child remains as a zombie that still
  // holds its process ID.
  EXPECT_FALSE(kv::platform::process_alive(child));
  // To kill(), 0 means the caller's own process group, so a bare signal probe would succeed. It
  // must not count as a live process.
  EXPECT_FALSE(kv::platform::process_alive(0));
}

TEST(UserDirsTest, RoamingFolderFollowsXdgThenHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied before the first setenv, because changing the environment may invalidate the pointers
  // getenv returned. Afterwards those pointers serve only to tell whether each variable was set.
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";

  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(kv::platform::roaming_config_dir(), std::filesystem::path("/cfg"));
  ::setenv("XDG_CONFIG_HOME", "rel", 1);
  ::setenv("HOME", "/h", 1);
  // "rel" is not absolute, so it is passed over and HOME decides.
  EXPECT_EQ(kv::platform::roaming_config_dir(), std::filesystem::path("/h/.config"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(kv::platform::roaming_config_dir().has_value());

  // A variable that was unset at the start needs no action, as the unsetenv calls above already
  // left it that way.
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}
