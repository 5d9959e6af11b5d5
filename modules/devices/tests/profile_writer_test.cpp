/*
 * Writes device profiles into a fresh temporary directory and checks the result in two ways: by
 * loading the file back and comparing profiles, and by looking at the exact bytes. The failure
 * tests start from a file with known content and make the write fail at different stages. After a
 * failure they check the returned error or the exception, the old content and the number of
 * directory entries, which would show a temporary file left behind.
 */
#include "kv/devices/profile_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../core/tests/test_support_temp_dir.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/profile_reader.h"

namespace kv::devices {
namespace {

using profile::builtin_msr1a;
using profile::builtin_profiles;

// Binary mode keeps line feeds as they are on disk, so the layout checks see the real bytes. A
// file that cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts direct children only, files and folders alike, without descending. The directory must
// exist, or the iterator's constructor throws.
std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

TEST(ProfileWriterTest, EveryBuiltinReadsBackToTheSameProfile) {
  kv::test::TempDir dir;
  for (const auto& builtin : builtin_profiles()) {
    const DeviceProfile original = builtin.make();
    const auto path = dir.path() / (std::string(builtin.name) + ".json");
    ASSERT_TRUE(write_device_profile(original, path)) << builtin.name;
    auto back = profile::load_profile_file(path);
    ASSERT_TRUE(back) << back.error().message;
    // The footprint is copied from the loaded profile so that it cannot decide the comparison; a
    // difference in another compared field still fails.
    DeviceProfile expected = original;
    expected.footprint = back->footprint;  // no key carries it
    EXPECT_EQ(*back, expected) << builtin.name;
  }
}

TEST(ProfileWriterTest, TextLayoutIsSortedIndentedAndEndsWithOneLineFeed) {
  kv::test::TempDir dir;
  DeviceProfile p = builtin_msr1a();
  p.beam.wavelength_nm = 905.0f;
  // 0.2f is not exactly 0.2. Widened to double it prints as 0.20000000298023224, the text expected
  // below, while 905.0f must keep its ".0" to stay a floating-point number in JSON.
  p.beam.wobble_alpha_deg = 0.2f;
  p.timing.motor_direction = MotorDirection::cw;
  // No name belongs to this value, yet the write must succeed and put "unknown" in the file.
  p.identity.variant = static_cast<ProtocolVariant>(9);
  p.identity.vendor = "Bär & \"Söhne\"";
  // Neither "a" nor "b" exists yet, so the writer has to create the whole parent chain.
  const auto path = dir.path() / "a" / "b" / "p.json";
  ASSERT_TRUE(write_device_profile(p, path));
  const std::string text = read_all(path);
  EXPECT_EQ(text.substr(0, 13), "{\n  \"amcw\": {");
  EXPECT_EQ(text.substr(text.size() - 6), "  }\n}\n");
  EXPECT_NE(text.find("\n    \"wavelength_nm\": 905.0,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    \"wobble_alpha_deg\": 0.20000000298023224,\n"), std::string::npos);
  EXPECT_NE(text.find("\"motor_direction\": \"cw\""), std::string::npos);
  EXPECT_NE(text.find("\"variant\": \"unknown\""), std::string::npos);
  EXPECT_NE(text.find("\"vendor\": \"Bär & \\\"Söhne\\\"\""), std::string::npos);
  // Sections in byte order.
  std::size_t last = 0;
  for (const char* key :
       {"\"amcw\"", "\"angular_error\"", "\"beam\"", "\"body\"", "\"capabilities\"",
        "\"crosstalk\"", "\"geometry\"", "\"identity\"", "\"intensity\"", "\"measurement\"",
        "\"multipath\"", "\"network\"", "\"noise\"", "\"range\"", "\"timing\""}) {
    // The line feed and exactly two spaces pin the match to top-level keys. Without them
    // "intensity" could match the key of that name inside "capabilities", which is indented by
    // four.
    const auto at = text.find(std::string("\n  ") + key + ": {\n");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at + 1, last) << key;
    last = at + 1;
  }
}

// Values without a name get a fallback text instead of an error: "unknown" for a variant,
// "generic" for a principle.
TEST(ProfileWriterTest, EnumerationTexts) {
  EXPECT_EQ(protocol_variant_text(ProtocolVariant::zeva_1x), "zeva-1.x");
  EXPECT_EQ(protocol_variant_text(ProtocolVariant::zeva_for_safety), "zeva-for-safety");
  EXPECT_EQ(protocol_variant_text(static_cast<ProtocolVariant>(0)), "unknown");
  EXPECT_EQ(motor_direction_text(MotorDirection::ccw), "ccw");
  EXPECT_EQ(measurement_principle_text(MeasurementPrinciple::adc), "adc");
  EXPECT_EQ(measurement_principle_text(static_cast<MeasurementPrinciple>(7)), "generic");
}

TEST(ProfileWriterTest, AnInvalidProfileIsNotWritten) {
  kv::test::TempDir dir;
  DeviceProfile p = builtin_msr1a();
  p.range.min_mm = 1;
  const auto path = dir.path() / "sub" / "p.json";
  auto result = write_device_profile(p, path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), p.validate().error());
  // The missing folder shows that validation runs before directories are created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub"));
}

TEST(ProfileWriterTest, FailuresLeaveAnExistingFileWholeAndNothingBeside) {
  kv::test::TempDir dir;
  const auto path = dir.path() / "p.json";
  { std::ofstream(path) << "precious"; }
  DeviceProfile p = builtin_msr1a();

  // A failed check on the finished file keeps the old one.
  auto refused = write_device_profile(p, path, [](const std::filesystem::path& temp) {
    // The check receives the temporary file's path, and loading it here proves that the content is
    // complete before the check runs.
    EXPECT_TRUE(profile::load_profile_file(temp));
    return kv::core::Result<void>(kv::core::make_parse_error("nope"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kv::core::make_parse_error("nope"));
  EXPECT_EQ(read_all(path), "precious");
  // One entry is p.json itself; a second would be a leftover temporary file.
  EXPECT_EQ(entries(dir.path()), 1u);

  // Text that is not UTF-8 cannot be rendered: the library's error, no file touched.
  p.identity.serial = "\xff\xfe";
  // This failure arrives as an exception, not as an error in the result, so callers that pass
  // unchecked text must expect both.
  EXPECT_THROW(static_cast<void>(write_device_profile(p, path)), nlohmann::json::exception);
  EXPECT_EQ(read_all(path), "precious");
  EXPECT_EQ(entries(dir.path()), 1u);

  // A folder that cannot be written to.
  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0500);
    // Mode 0500 still allows reading p.json but not creating a file next to it. Root ignores these
    // bits, hence the guard. The mode is restored before the assertions, since a failed ASSERT
    // returns at once and would leave the folder locked for cleanup.
    auto denied = write_device_profile(builtin_msr1a(), path);
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(),
              kv::core::make_io_error("could not open '" + path.string() +
                                      "' for writing: cannot create temporary file in " +
                                      dir.path().string() + ": Permission denied"));
    EXPECT_EQ(read_all(path), "precious");
  }

  // A folder in the way of the parent chain.
  const auto blocked = dir.path() / "p.json" / "x.json";
  // The parent of this target is the regular file p.json, so creating the directory fails, and the
  // message names that parent, not the target.
  auto no_dir = write_device_profile(builtin_msr1a(), blocked);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().code, kv::core::kIoError);
  // Searching backwards from position 0 makes rfind a prefix test; the system's own wording after
  // the colon is not compared.
  EXPECT_EQ(no_dir.error().message.rfind("could not create directory '" + path.string() + "': ", 0),
            0u)
      << no_dir.error().message;
}

}  // namespace
}  // namespace kv::devices
