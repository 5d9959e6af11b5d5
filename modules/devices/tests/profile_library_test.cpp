#include "kv/devices/profile_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/platform/process.h"
#include "profile_test_json.h"

namespace kv::devices::profile {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string profile_text(const std::string& model) {
  auto j = profile_test_data::minimal_profile_json();
  j["identity"]["model"] = model;
  return j.dump(2);
}

// A scratch folder holding "profiles" (the folder under test) and room beside it.
class ProfilesFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kv_profiles_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    dir_ = root_ / "profiles";
    set_profiles_dir_for_testing(dir_);
  }
  void TearDown() override {
    set_profiles_dir_for_testing({});
    fs::remove_all(root_);
  }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void write_profile(const std::string& file, const std::string& model) {
    write(dir_ / file, profile_text(model));
  }

  fs::path root_;
  fs::path dir_;
};

TEST(ProfilesDir, IsTheProfilesFolderBesideTheProgramUntilATestPointsItElsewhere) {
  set_profiles_dir_for_testing({});
  const auto exe = kv::platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(profiles_dir(), exe->parent_path() / "profiles");
  EXPECT_EQ(profiles_dir(), profiles_dir());

  set_profiles_dir_for_testing("/tmp/elsewhere/profiles");
  EXPECT_EQ(profiles_dir(), fs::path("/tmp/elsewhere/profiles"));
  set_profiles_dir_for_testing({});
  EXPECT_EQ(profiles_dir(), exe->parent_path() / "profiles");
}

TEST(ProfileNames, OnlyPlainFileNamesAreAccepted) {
  for (const char* ok : {"msr1a", "mwr4c_xt", "My-Profile.v2", "a", ".hidden", "x.y-z_0"}) {
    EXPECT_TRUE(is_valid_profile_name(ok)) << ok;
  }
  const std::string_view with_nul("ms\0r1a", 6);
  EXPECT_FALSE(is_valid_profile_name(with_nul));
  for (const char* bad :
       {"", "..", "../secret", "a/b", "/etc/passwd", "a\\b", "a..b", "..a", "has space",
        "semi;colon", "c:profile", "tab\tname", "caf\xC3\xA9", "new\nline", "~user", "$HOME"}) {
    EXPECT_FALSE(is_valid_profile_name(bad)) << bad;
  }
}

TEST_F(ProfilesFolderTest, LookupFallsBackFromFileToBuiltInToError) {
  // No folder at all: the built-in.
  auto r = load_profile_by_name("msr3a");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(*r == builtin_msr3a());

  // A valid file replaces the built-in of its name.
  write_profile("msr3a.json", "FROM-FILE");
  r = load_profile_by_name("msr3a");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->identity.model, "FROM-FILE");

  // A broken file is invisible: the built-in again.
  write(dir_ / "msr3a.json", "{ not json");
  r = load_profile_by_name("msr3a");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(*r == builtin_msr3a());

  // A file that reads but fails validation is just as invisible.
  auto invalid = profile_test_data::minimal_profile_json();
  invalid["range"]["min_mm"] = 5;
  write(dir_ / "msr3a.json", invalid.dump());
  r = load_profile_by_name("msr3a");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r == builtin_msr3a());

  // A name of its own comes from its file only.
  write_profile("custom.json", "CUSTOM");
  r = load_profile_by_name("custom");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->identity.model, "CUSTOM");

  for (const char* missing : {"nope", "MSR3A", "MSR-3A"}) {
    r = load_profile_by_name(missing);
    ASSERT_FALSE(r.ok()) << missing;
    EXPECT_EQ(r.error().code, 1);
    EXPECT_EQ(r.error().message, std::string("no profile named '") + missing + "'");
  }
}

TEST_F(ProfilesFolderTest, NamesThatWouldLeaveTheFolderFindNothing) {
  // Valid profiles that a crafted name could reach if it were joined to the folder as is.
  write_profile("../outside.json", "OUTSIDE");
  write_profile("sub/inner.json", "INNER");
  const std::string absolute = (root_ / "outside").string();
  for (const std::string& name : {std::string("../outside"), std::string("sub/inner"), absolute,
                                  std::string("./../outside"), std::string("..")}) {
    const auto r = load_profile_by_name(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().code, 1);
    EXPECT_EQ(r.error().message, "no profile named '" + name + "'");
  }
}

TEST_F(ProfilesFolderTest, ListsBuiltInsThenValidFilesWithTheDefaultFirst) {
  const Names builtins{"msr1a", "msr3a", "mwr4c_xt"};
  EXPECT_EQ(list_profile_names(), builtins) << "missing folder";
  fs::create_directories(dir_);
  EXPECT_EQ(list_profile_names(), builtins) << "empty folder";

  write_profile("alpha.json", "ALPHA");
  EXPECT_EQ(list_profile_names(), (Names{"msr1a", "alpha", "msr3a", "mwr4c_xt"}));

  // Byte order puts capitals first; a file named like a built-in adds no second entry.
  write_profile("Zed.json", "ZED");
  write_profile("zulu.json", "ZULU");
  write_profile("msr1a.json", "OVERRIDE");
  // Entries that are skipped without a word.
  write(dir_ / "broken.json", "{");
  write(dir_ / "invalid.json", "{\"identity\": {}}");
  auto dense = profile_test_data::minimal_profile_json();
  dense["beam"]["sub_ray_count"] = 4096;  // 1081 steps of 4096 sub-rays: too many for a scan
  write(dir_ / "dense.json", dense.dump());
  write_profile("upper.JSON", "UPPER");
  write_profile("notes.txt", "NOTES");
  write_profile("has space.json", "SPACE");
  write_profile("nested/deep.json", "DEEP");
  fs::create_directories(dir_ / "folder.json");
  // A FIFO would block a reader that opened it; it must be passed over, not opened.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);

  EXPECT_EQ(list_profile_names(), (Names{"msr1a", "Zed", "alpha", "msr3a", "mwr4c_xt", "zulu"}));

  // Rebuilt on every call.
  fs::remove(dir_ / "alpha.json");
  EXPECT_EQ(list_profile_names(), (Names{"msr1a", "Zed", "msr3a", "mwr4c_xt", "zulu"}));
}

TEST_F(ProfilesFolderTest, KnownProfilesFollowTheListAndTakeFilesOverBuiltIns) {
  write_profile("alpha.json", "ALPHA");
  write_profile("msr3a.json", "MSR-3A-FILE");
  write(dir_ / "broken.json", "[]");

  std::vector<std::string> models;
  for (const auto& p : load_known_profiles()) models.push_back(p.identity.model);
  EXPECT_EQ(models, (Names{"MSR-1A", "ALPHA", "MSR-3A-FILE", "MWR-4C-XT"}));
}

TEST_F(ProfilesFolderTest, LibraryFromAFolderListsBuiltInsThenItsOwnAndFindsBuiltInsFirst) {
  write_profile("zeta.json", "ZETA");
  write_profile("alpha.json", "ALPHA");
  write_profile("msr3a.json", "MSR-3A-FILE");  // takes the built-in's place
  write_profile("shadow.json", "MWR-4C-XT");   // same model as a built-in
  write(dir_ / "broken.json", "[]");

  const ProfileLibrary library = ProfileLibrary::from_folder(dir_);
  EXPECT_EQ(library.listed_model_names(),
            (Names{"MSR-1A", "MWR-4C-XT", "ALPHA", "MSR-3A-FILE", "MWR-4C-XT", "ZETA"}));
  EXPECT_EQ(library.own_model_names(), (Names{"ALPHA", "MSR-3A-FILE", "MWR-4C-XT", "ZETA"}));
  EXPECT_EQ(library.model_names(),
            (Names{"ALPHA", "MSR-1A", "MSR-3A-FILE", "MWR-4C-XT", "MWR-4C-XT", "ZETA"}));

  const auto mwr = library.find("MWR-4C-XT");
  ASSERT_TRUE(mwr.ok());
  EXPECT_TRUE(*mwr == builtin_mwr4c_xt());
  EXPECT_TRUE(library.find("ZETA").ok());

  // Without a folder the library is the built-ins alone.
  const ProfileLibrary bare = ProfileLibrary::from_folder(root_ / "missing");
  EXPECT_EQ(bare.listed_model_names(), (Names{"MSR-1A", "MSR-3A", "MWR-4C-XT"}));
  EXPECT_TRUE(bare.own_model_names().empty());
  // A list handed over whole counts as built in.
  const ProfileLibrary given({builtin_msr3a(), builtin_msr1a()});
  EXPECT_EQ(given.listed_model_names(), (Names{"MSR-1A", "MSR-3A"}));
  EXPECT_TRUE(given.own_model_names().empty());
}

TEST(ProfileLibrary, AnswersByModelNameNotByProfileName) {
  DeviceProfile copy_of_msr1a = builtin_msr1a();
  copy_of_msr1a.identity.serial = "SECOND";
  const ProfileLibrary library(
      {builtin_mwr4c_xt(), builtin_msr1a(), builtin_msr3a(), copy_of_msr1a});

  EXPECT_EQ(library.model_names(), (Names{"MSR-1A", "MSR-1A", "MSR-3A", "MWR-4C-XT"}));

  auto found = library.find("MSR-3A");
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(*found == builtin_msr3a());

  // The first profile of a model wins.
  found = library.find("MSR-1A");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->identity.serial, "KVX1A000001");

  for (const char* missing : {"msr3a", "msr-3a", "", "MSR-3A "}) {
    const auto r = library.find(missing);
    ASSERT_FALSE(r.ok()) << missing;
    EXPECT_EQ(r.error().code, 1);
    EXPECT_EQ(r.error().message, std::string("no profile named '") + missing + "'");
  }
}

TEST(ProfileLibrary, ProcessWideListIsBuiltOnceAndSharedAcrossThreads) {
  // The list is taken once per process, so what it holds depends on the folder at first use;
  // an empty folder makes it the built-ins when this test is the first to ask.
  const fs::path empty =
      fs::temp_directory_path() / ("kv_profiles_empty_" + std::to_string(::getpid()));
  fs::create_directories(empty);
  set_profiles_dir_for_testing(empty);

  std::vector<const std::vector<DeviceProfile>*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &all_known_profiles(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen.front());

  const std::set<std::string> models = [&] {
    std::set<std::string> s;
    for (const auto& p : *seen.front()) s.insert(p.identity.model);
    return s;
  }();
  for (const char* model : {"MSR-1A", "MSR-3A", "MWR-4C-XT"}) EXPECT_EQ(models.count(model), 1u);

  const ProfileLibrary library;
  EXPECT_TRUE(library.find("MWR-4C-XT").ok());

  set_profiles_dir_for_testing({});
  fs::remove_all(empty);
}

}  // namespace
}  // namespace kv::devices::profile
