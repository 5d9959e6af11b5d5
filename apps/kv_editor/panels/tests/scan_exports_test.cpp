// The two exports of the scan views: the canvas frame CSV and the sensor information text,
// through the scripted save dialog into real files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "panels/canvas_frame_csv.h"
#include "panels/scan_export_file.h"
#include "panels/sensor_info_view.h"
#include "panels/tests/scan_views_test_data.h"
#include "services/file_dialogs.h"
#include "services/tests/scripted_file_dialogs.h"
#include "services/toast_bus.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::devices::DeviceProfile;
using kv::devices::EchoRecord;
using kv::devices::ScanResult;
using testing::profile_at;
using testing::read_whole_file;
using testing::ScriptedFileDialogBackend;
using testing::snapshot_of;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the function returns.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A record has three slots and count says how many of them are echoes; empty braces fill the slots
// with zeros.
EchoRecord echoes(std::uint8_t count, std::array<std::uint16_t, 3> d,
                  std::array<std::uint16_t, 3> i) {
  EchoRecord record;
  record.count = count;
  record.distance = d;
  record.intensity = i;
  return record;
}

// A save dialog that answers with the scripted paths.
struct DialogRig {
  // Shared with the backend, which FileDialogsImpl owns, so the test can still inspect it. It must
  // be declared before dialogs, whose initialiser reads it.
  std::shared_ptr<ScriptedFileDialogBackend::Script> script =
      std::make_shared<ScriptedFileDialogBackend::Script>();
  FileDialogsImpl dialogs{std::make_unique<ScriptedFileDialogBackend>(script)};
  ToastBusImpl toasts;
  int answered = 0;

  // Plays the user's reply to one open dialog, with nullopt for a cancel. The steps are ordered:
  // store the answer, release the dialog, wait for it to finish, then pump. Tests look for the
  // file only after this returns.
  void answer(std::optional<fs::path> path) {
    {
      // Held only for the push, so that the mutex is free again while the code below waits for the
      // dialog.
      std::lock_guard lock(script->mutex);
      script->answers.push_back(std::move(path));
    }
    script->release();
    // The script counts completions over its whole life, so the awaited number grows with each
    // answer. A failed assertion leaves only this function, not the calling test.
    ASSERT_TRUE(script->wait_completed(++answered));
    dialogs.pump();
  }
};

TEST(CanvasFrameCsv, EdgeCasesLineByLine) {
  struct Case {
    const char* what;
    DeviceProfile profile;
    ScanResult scan;
    std::string body;  // after the header
  };
  const DeviceProfile plain = profile_at(0, 540, 0.25F);
  std::vector<Case> cases;
  cases.push_back({"no distances", plain, ScanResult{}, ""});
  {
    ScanResult scan;
    // A distance of 0 is a dropout, written as zero echoes and six blank fields. The second step
    // has no intensity of its own and gets 0.
    scan.distances = {0, 1234};
    scan.intensities = {7};  // shorter than the distances
    cases.push_back({"single echo: a dropout, an intensity missing", plain, scan,
                     "0,0,-135.0000,0,,,,,,\n"
                     "1,1,-134.7500,1,1234,0,,,,\n"});
  }
  {
    ScanResult scan;
    // The scan starts at the front step, so idx and step differ: idx 1 is step 541, one step of
    // 0.25 degrees past the front.
    scan.distances = {500, 600};
    scan.intensities = {10, 20};
    cases.push_back({"single echo with intensity", profile_at(540, 540, 0.25F), scan,
                     "0,540,0.0000,1,500,10,,,,\n"
                     "1,541,0.2500,1,600,20,,,,\n"});
  }
  {
    ScanResult scan;
    // Only the number of distances matters here, one for each record; the values 1 to 4 must not
    // appear in the rows.
    scan.distances = {1, 2, 3, 4};
    scan.echoes = {echoes(0, {}, {}), echoes(1, {100, 0, 0}, {1, 0, 0}),
                   echoes(2, {200, 0, 0}, {2, 9, 0}), echoes(3, {300, 310, 320}, {3, 4, 5})};
    cases.push_back({"multi echo: a count of two writes echo 2 even at 0 mm", plain, scan,
                     "0,0,-135.0000,0,,,,,,\n"
                     "1,1,-134.7500,1,100,1,,,,\n"
                     "2,2,-134.5000,2,200,2,0,9,,\n"
                     "3,3,-134.2500,3,300,3,310,4,320,5\n"});
  }
  {
    ScanResult scan;
    scan.distances = {10, 20};
    // Step 65535 is followed by 0, and the angle is computed from the wrapped number: 65535 *
    // 0.001 = 65.535 for the first row, then 0.
    cases.push_back({"the step number wraps at 16 bits", profile_at(65535, 0, 0.001F), scan,
                     "0,65535,65.5350,1,10,0,,,,\n"
                     "1,0,0.0000,1,20,0,,,,\n"});
  }
  {
    ScanResult scan;
    scan.distances = {10, 20};
    scan.echoes = {echoes(1, {10, 0, 0}, {})};  // not one record per step: single echo
    cases.push_back({"echo records not one per step", plain, scan,
                     "0,0,-135.0000,1,10,0,,,,\n"
                     "1,1,-134.7500,1,20,0,,,,\n"});
  }
  for (const Case& c : cases) {
    // The header is spelled out here, while the next test uses the constant, so a changed column
    // name fails in this test.
    EXPECT_EQ(write_canvas_frame_csv(c.profile, c.scan),
              "idx,step,angle_deg,echoes,e1_dist_mm,e1_intensity,e2_dist_mm,e2_intensity,"
              "e3_dist_mm,e3_intensity\n" +
                  c.body)
        << c.what;
  }
}

TEST(CanvasFrameCsv, SavedThroughTheDialogAsThePressHeldIt) {
  kv::test::TempDir dir;
  DialogRig rig;
  ScanResult scan;
  scan.distances = {1000};
  scan.intensities = {55};
  auto snapshot = snapshot_of(scan, 9);
  request_save_canvas_csv_to_file(rig.dialogs, profile_at(0, 0, 0.5F), snapshot, &rig.toasts);
  // Changed between the request and the answer. The file must still hold 1000, so the request has
  // to keep its own data and not look at the caller's frame later.
  snapshot.storage.result.distances[0] = 4242;  // the caller's frame moves on
  rig.answer(dir.path() / "frame.csv");
  EXPECT_EQ(read_whole_file(dir.path() / "frame.csv"),
            std::string(kCanvasFrameCsvHeader) + "0,0,0.0000,1,1000,55,,,,\n");
  ASSERT_EQ(rig.script->opened.size(), 1U);
  EXPECT_EQ(rig.script->opened[0].title, "Save canvas frame CSV...");
  EXPECT_EQ(rig.script->opened[0].filters.at(0).name, "CSV (*.csv)");
  EXPECT_FALSE(rig.toasts.current());

  // Cancelled: nothing written. Without a frame: no dialog at all.
  request_save_canvas_csv_to_file(rig.dialogs, profile_at(0, 0, 0.5F), snapshot, &rig.toasts);
  rig.answer(std::nullopt);
  // No answer follows this request, because no dialog opens that could complete; the count of
  // opened dialogs stays at 2.
  request_save_canvas_csv_to_file(rig.dialogs, profile_at(0, 0, 0.5F), {}, &rig.toasts);
  EXPECT_EQ(rig.script->opened.size(), 2U);
  // The distance between the two iterators is the number of entries in the folder. One means that
  // neither the cancel nor a temporary file left anything behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SensorInfo, EmulatedSnapshotFileByteForByte) {
  DeviceProfile profile = profile_at(0, 540, 0.25F);
  profile.identity = {"MSR-X", "Orvane", "Ranger", "1.2.3", "ZEVA 2.0", "H123", {}};
  profile.geometry.last_step = 1080;
  profile.range = {20, 30000, 0};
  profile.timing.scan_rpm = 2400;
  kv::test::TempDir dir;
  DialogRig rig;
  // The time is given in nanoseconds: 63,000,000 are 63 ms, which the TIME row shows as 000o. ARES
  // is the number of steps in a full turn, 360 / 0.25 = 1440.
  request_save_sensor_info_to_file(rig.dialogs, build_sensor_info_from_profile(profile, 63'000'000),
                                   &rig.toasts);
  rig.answer(dir.path() / "info.txt");
  EXPECT_EQ(read_whole_file(dir.path() / "info.txt"),
            "[VV]\nStatus: 00\nVEND: Orvane\nPROD: Ranger\nFIRM: 1.2.3\nPROT: ZEVA 2.0\n"
            "SERI: H123\n\n"
            "[PP]\nStatus: 00\nMODL: MSR-X\nDMIN: 20\nDMAX: 30000\nARES: 1440\nAMIN: 0\n"
            "AMAX: 1080\nAFRT: 540\nSCAN: 2400\n\n"
            "[II]\nStatus: 00\nMODL: MSR-X\nLASR: ON\nSCSP: 2400\nMESM: Measuring by Sensor\n"
            "SBPS: Ethernet 100BASE-TX\nTIME: 000o\nSTAT: 000\n");
  ASSERT_EQ(rig.script->opened.size(), 1U);
  EXPECT_EQ(rig.script->opened[0].title, "Save sensor info...");
  EXPECT_EQ(rig.script->opened[0].filters.at(0).name, "Text file (*.txt)");

  // Unlike the CSV request without a frame, empty information still opens a dialog, so it has to
  // be answered.
  request_save_sensor_info_to_file(rig.dialogs, {}, &rig.toasts);
  rig.answer(std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SensorInfo, StepsPerTurnAndTimeCharacters) {
  struct Steps {
    float resolution;
    const char* text;
  };
  // 360 divided by the resolution, rounded to the nearest step: 360 / 0.352 is 1022.7 and gives
  // 1023. Zero, negative and NaN resolutions give 0, and so do tiny ones such as 1e-8, whose
  // quotient of 3.6e10 does not fit 32 bits.
  for (const Steps c : {Steps{0.25F, "1440"}, Steps{0.0F, "0"}, Steps{-1.0F, "0"},
                        Steps{0.352F, "1023"}, Steps{1e-30F, "0"}, Steps{1e-8F, "0"},
                        Steps{std::numeric_limits<float>::quiet_NaN(), "0"}}) {
    EXPECT_EQ(sensor_info_steps_per_turn(c.resolution), c.text) << c.resolution;
  }
  struct Time {
    std::int64_t ms;
    const char* text;
  };
  // The time is cut to 24 bits and written as four characters of 6 bits each, every one offset by
  // the code of '0'. So 63 becomes 'o' in the last place, 64 carries into the third, and 1 << 24
  // wraps to 0000.
  for (const Time c : {Time{0, "0000"}, Time{1 << 24, "0000"}, Time{63, "000o"},
                       Time{(1 << 24) - 1, "oooo"}, Time{64, "0010"}}) {
    EXPECT_EQ(sensor_info_time_text(c.ms), c.text) << c.ms;
  }
}

TEST(SensorInfo, SectionsFromReplies) {
  // Each line loses its closing semicolon and is split at the first colon, so a time keeps its own
  // colon. A line without a colon, even an empty one, is kept under the key Line.
  kv::devices::ZevaReply reply{"", "00", {"DMIN:20;", "TIME:12:34;", ";", "1A2B", ""}};
  const auto section = sensor_info_section_from_reply("PP", reply);
  EXPECT_EQ(section.title, "PP");
  EXPECT_EQ(section.status, "00");
  const std::vector<std::pair<std::string, std::string>> rows{
      {"DMIN", "20"}, {"TIME", "12:34"}, {"Line", ""}, {"Line", "1A2B"}, {"Line", ""}};
  EXPECT_EQ(section.rows, rows);

  // A reply that carries an echo uses it as the title; the empty echo above fell back to the name
  // passed in.
  reply.echo = "PPx";
  EXPECT_EQ(sensor_info_section_from_reply("PP", reply).title, "PPx");
  // Missing replies still get a section with a placeholder row, so the three sections keep their
  // positions and titles.
  const auto snapshot = build_sensor_info_from_replies(std::nullopt, reply, std::nullopt);
  EXPECT_EQ(snapshot.sections[0], (SensorInfoSection{"VV", "--", {{"Reply", "Not received"}}}));
  EXPECT_EQ(snapshot.sections[2].title, "II");
}

TEST(ScanExportFile, FailuresKeepTheOldFileAndAreToasted) {
  kv::test::TempDir dir;
  ToastBusImpl toasts;
  // No temporary file possible: the folder does not exist.
  const fs::path missing = dir.path() / "gone" / "x.csv";
  save_scan_export(missing, "abc", &toasts);
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->level, ToastLevel::error);
  EXPECT_NE(toasts.current()->text.find(missing.string()), std::string::npos);
  EXPECT_NE(toasts.current()->text.find("temporary file"), std::string::npos);
  // An error must stay readable for at least five seconds.
  EXPECT_GE(toasts.current()->expires_at - toasts.current()->shown_at,
            std::chrono::milliseconds(5000));
  // A failed save must not create the missing folder as a side effect.
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

TEST(ScanExportFile, ReplacesWholeKeepsModeAndFollowsLinks) {
  kv::test::TempDir dir;
  const fs::path real = dir.path() / "real.csv";
  // Longer than the new text, so a leftover tail would show if the old contents were not replaced
  // as a whole.
  write_file(real, "old old old old");
  ::chmod(real.c_str(), 0640);
  const fs::path link = dir.path() / "link.csv";
  // The link target is relative and resolves against the folder of the link, not the working
  // directory of the test.
  fs::create_symlink("real.csv", link);
  ASSERT_TRUE(write_scan_export_file(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_whole_file(real), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must match the 0640 set
  // above and not the default of a newly created file.
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  // Only the file and its link remain, so no temporary file is left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A write cut short by the file size limit must not destroy the file it was to replace.
TEST(ScanExportFile, ShortWriteLeavesTheOldFile) {
  kv::test::TempDir dir;
  const fs::path target = dir.path() / "frame.csv";
  const std::string old_text(100, 'o');
  write_file(target, old_text);
  // The size limit applies to a whole process and a lowered hard limit cannot normally be raised
  // again, so the write runs in a child and the test process stays unaffected.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past 4096 bytes fails with an error instead of killing the
    // child.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The 100,000 bytes cannot fit under the limit. The child then leaves through _exit, which
    // runs no destructors, so its copy of the TempDir does not delete the folder the parent still
    // checks. Exit code 1 means the write claimed success.
    const auto written = write_scan_export_file(target, std::string(100'000, 'n'));
    ::_exit(written ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only for a normal exit, so a child ended by a signal must fail here
  // first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was reported as success";
  EXPECT_EQ(read_whole_file(target), old_text);
  // The partly written temporary file must be gone as well, leaving only the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kv::editor
