/*
 * Exercises the selection and profile services directly, without a window or a running pipeline.
 * Table rows drive a primed selection through one operation, comparing the ids left behind and the
 * count of `changed` emissions; a recording resolver then shows which id the pose lookup asks
 * about. The profile tests build a library from a temporary folder, then choose or set profiles
 * through the service. An optional installer sits between a requested profile and the active one,
 * so the tests check the served profile together with the emission count after a refusal and after
 * a success.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/profile_writer.h"
#include "services/profile_service.h"
#include "services/selection_service.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

using Ids = std::vector<std::uint64_t>;

// Each row starts from the selection {1, 2}, runs one operation and checks the selection and
// whether `changed` was emitted.
TEST(SelectionService, ChangesAreAnnouncedOnlyWhenTheSelectionMoves) {
  struct Case {
    const char* name;
    std::function<void(ISelectionService&)> run;
    Ids after;
    int emitted;
  };
  const std::vector<Case> cases = {
      {"same ids, same order",
       [](ISelectionService& s) {
         s.set_selection({1, 2});
       },
       {1, 2},
       0},
      {"same ids, other order",
       [](ISelectionService& s) {
         // Order is part of the selection: the first id is the one primary_pose asks about, so
         // swapping two ids has to be announced.
         s.set_selection({2, 1});
       },
       {2, 1},
       1},
      {"a prefix", [](ISelectionService& s) { s.set_selection({1}); }, {1}, 1},
      {"add a new id", [](ISelectionService& s) { s.add(7); }, {1, 2, 7}, 1},
      {"add one already selected", [](ISelectionService& s) { s.add(2); }, {1, 2}, 0},
      {"remove one selected", [](ISelectionService& s) { s.remove(1); }, {2}, 1},
      {"remove one not selected", [](ISelectionService& s) { s.remove(9); }, {1, 2}, 0},
      {"clear", [](ISelectionService& s) { s.clear(); }, {}, 1},
      {"clear twice",
       [](ISelectionService& s) {
         s.clear();
         // The second clear finds nothing selected, so the total stays at one emission.
         s.clear();
       },
       {},
       1},
      {"duplicates taken as given; remove erases the first",
       [](ISelectionService& s) {
         s.set_selection({3, 1, 3, 2});
         // Replacing {1, 2} emits once and the removal once more. From {3, 1, 3, 2} the leading 3
         // goes and the later one stays, so an id given twice is still selected after one remove.
         s.remove(3);
       },
       {1, 3, 2},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionServiceImpl selection;
    selection.set_selection({1, 2});
    int emitted = 0;
    // Connected after the selection is primed with {1, 2}, so the count covers the row's own
    // operation and not the setup.
    const Connection subscription = selection.changed().connect([&] { ++emitted; });
    c.run(selection);
    EXPECT_EQ(selection.selection(), c.after);
    EXPECT_EQ(selection.has_selection(), !c.after.empty());
    EXPECT_EQ(emitted, c.emitted);
  }
}

TEST(SelectionService, PrimaryPoseAsksTheResolverForTheFirstId) {
  std::vector<std::uint64_t> asked;
  // The resolver records the ids it is asked about and knows a pose for 4 alone, which lets the
  // test tell an unasked resolver from one that had no answer.
  SelectionServiceImpl selection([&](std::uint64_t id) -> std::optional<SelectionPose> {
    asked.push_back(id);
    if (id == 4) return SelectionPose{1.5F, -2.0F, 0.25F};
    return std::nullopt;
  });
  EXPECT_FALSE(selection.primary_pose().has_value());  // empty: the resolver is not asked
  EXPECT_TRUE(asked.empty());
  selection.set_selection({4, 5});
  EXPECT_EQ(selection.primary_pose(), (SelectionPose{1.5F, -2.0F, 0.25F}));
  selection.set_selection({5, 4});
  EXPECT_FALSE(selection.primary_pose().has_value());  // no kind knows its pose
  // With {5, 4} selected the lookup stops at 5, although 4 has a pose. A fallback to later ids
  // would have left {4, 5, 4} here.
  EXPECT_EQ(asked, (Ids{4, 5}));

  SelectionServiceImpl without_resolver;
  without_resolver.add(4);
  EXPECT_FALSE(without_resolver.primary_pose().has_value());
}

// A "profiles" folder with one profile of its own beside the built-ins.
class ProfileServiceTest : public ::testing::Test {
 protected:
  // The profile file has to be complete before the library reads the folder. The unnamed ofstream
  // is destroyed at the end of its statement, which flushes and closes the file before from_folder
  // runs.
  ProfileServiceTest() {
    const auto folder = dir_.path() / "profiles";
    std::filesystem::create_directories(folder);
    auto own = devices::profile::builtin_msr3a();
    own.identity.model = "BENCH-7";
    std::ofstream(folder / "bench7.json") << devices::render_device_profile(own);
    library_ = devices::profile::ProfileLibrary::from_folder(folder);
  }

  kv::test::TempDir dir_;
  // Starts empty because members are initialised before the constructor body writes the file; the
  // body then replaces it.
  devices::profile::ProfileLibrary library_{std::vector<devices::DeviceProfile>{}};
};

TEST_F(ProfileServiceTest, ListsTheFoldersProfileAfterTheBuiltIns) {
  ProfileServiceImpl service(&library_, devices::profile::builtin_msr1a());
  const std::vector<ProfileLibraryEntry> expected = {
      {"MSR-1A", true}, {"MSR-3A", true}, {"MWR-4C-XT", true}, {"BENCH-7", false}};
  EXPECT_EQ(service.library_entries(), expected);
  EXPECT_EQ(&service.library(), &library_);
}

TEST_F(ProfileServiceTest, SelectLoadsFromTheLibraryAndAnnouncesOnlyOnSuccess) {
  auto start = devices::profile::builtin_msr1a();
  // The changed serial marks the active profile as edited, so a reload from the library can be
  // told from keeping it.
  start.identity.serial = "EDITED";
  ProfileServiceImpl service(&library_, start);
  int emitted = 0;
  const Connection subscription = service.changed().connect([&] { ++emitted; });

  const auto unknown = service.select("msr1a");  // a profile name, not a model name
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, 0);
  EXPECT_EQ(service.profile().identity.serial, "EDITED");
  EXPECT_EQ(emitted, 0);

  // The active model again: reloaded from the library, the edit is gone.
  EXPECT_TRUE(service.select("MSR-1A").ok());
  EXPECT_TRUE(service.profile() == devices::profile::builtin_msr1a());
  EXPECT_EQ(emitted, 1);

  EXPECT_TRUE(service.select("BENCH-7").ok());
  EXPECT_EQ(service.profile().identity.model, "BENCH-7");
  EXPECT_EQ(emitted, 2);

  // set_profile takes the edited profile as given, without looking up its model in the library,
  // and announces it like a selection.
  EXPECT_TRUE(service.set_profile(start).ok());
  EXPECT_EQ(service.profile().identity.serial, "EDITED");
  EXPECT_EQ(emitted, 3);
}

// The installer stands for the pipeline: a profile it refuses never becomes the active one, so
// whatever shows the active profile (the Simulation view, the motor's set point) goes on
// showing the one in service.
TEST_F(ProfileServiceTest, AProfileTheInstallerRefusesLeavesTheServedOneActive) {
  ProfileServiceImpl service(&library_, devices::profile::builtin_msr1a());
  std::vector<std::uint16_t> installed;  // the scan speeds the installer was given
  service.set_installer([&](const devices::DeviceProfile& p) -> core::Result<void> {
    installed.push_back(p.timing.scan_rpm);
    if (p.timing.scan_rpm == 0) return core::Error{1, "timing.scan_rpm must be > 0"};
    return {};
  });
  int emitted = 0;
  const Connection subscription = service.changed().connect([&] { ++emitted; });

  // `auto` makes a copy, so the edit below leaves the service's own profile alone until
  // set_profile is called.
  auto stopped = service.profile();
  stopped.timing.scan_rpm = 0;
  const auto refused = service.set_profile(stopped);
  ASSERT_FALSE(refused.ok());
  // The installer's message is passed on unchanged, but its code 1 comes back as 0, so the text is
  // what tells the reason.
  EXPECT_EQ(refused.error(), (core::Error{0, "timing.scan_rpm must be > 0"}));
  EXPECT_EQ(service.profile().timing.scan_rpm, 2400);
  EXPECT_EQ(emitted, 0);

  auto slower = service.profile();
  slower.timing.scan_rpm = 1200;
  EXPECT_TRUE(service.set_profile(slower).ok());
  EXPECT_EQ(service.profile().timing.scan_rpm, 1200);
  EXPECT_EQ(emitted, 1);

  // A profile chosen by name passes the installer too.
  EXPECT_TRUE(service.select("MSR-3A").ok());
  EXPECT_EQ(service.profile().identity.model, "MSR-3A");
  EXPECT_EQ(emitted, 2);
  // The three calls are the refused 0, the accepted 1200 and the profile chosen by name. Neither
  // construction nor set_installer ran the installer on the profile already active.
  EXPECT_EQ(installed.size(), 3U);
  EXPECT_EQ(installed.front(), 0);
}

}  // namespace
}  // namespace kv::editor
