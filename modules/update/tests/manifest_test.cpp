/*
 * Checks the version and manifest parsers in kv::update against tables of good and bad input. The
 * manifest tests start from one well-formed JSON object, alter a fresh copy, dump it to text and
 * hand that text to parse_manifest, so the whole path from characters to result is covered. The
 * parser answers with a variant, either the filled manifest or one ManifestError, and the tests
 * look at which alternative is held before taking it out. No state is shared between tests apart
 * from a constant digest string.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "kv/update/semver.h"
#include "kv/update/update_manifest.h"

namespace {

using kv::update::ManifestError;
using kv::update::SemVer;
using nlohmann::json;

// 64 characters from the set 0-9a-f, which is the form the parser accepts for a digest. The
// failing cases further down each move one step away from it: 63 characters, upper case, or a
// final 'g'.
const std::string kSha = std::string(64, 'a');

// Builds a new object on every call, so a case can edit or erase keys without affecting the next
// one. The "other-platform" entry has a URL that would be refused under "windows-x64"; since this
// manifest must be accepted, the parser may not validate entries for other platforms.
json valid_manifest() {
  return json{
      {"schema_version", 1},
      {"channel", "stable"},
      {"latest", "1.0.2"},
      {"released_at", "2026-11-30T08:15:00Z"},
      {"release_notes_url", "https://example.test/notes/1.0.2"},
      {"release_notes_summary", "Faster replay."},
      {"platforms",
       {{"windows-x64",
         {{"installer_url", "https://example.test/dl/LumaroStudio-1.0.2.exe"},
          {"installer_sha256", kSha},
          {"installer_size_bytes", 123456},
          {"installer_kind", "nsis"},
          {"min_os_version", "10.0.19041"}}},
        {"other-platform", {{"installer_url", "not checked"}}}}},
  };
}

// Pins down that the whole text must be three runs of decimal digits joined by two dots, with no
// sign, space, prefix or suffix, and that each number must fit in 32 bits.
TEST(SemVerTest, ParsesOnlyThreeDecimalParts) {
  struct Case {
    const char* text;
    std::optional<SemVer> expected;
  };
  // Leading zeros are dropped, so "01.002.0003" equals 1.2.3. The upper edge is 4294967295, the
  // largest 32-bit value; 4294967296 must give nullopt, where a parser that wrapped around would
  // return 0.0.0. The 23-digit patch number does not fit 64 bits either, so overflow has to be
  // noticed while the digits are read.
  const Case cases[] = {
      {"1.0.1", SemVer{1, 0, 1}},
      {"01.002.0003", SemVer{1, 2, 3}},
      {"4294967295.0.4294967295", SemVer{4294967295u, 0, 4294967295u}},
      {"4294967296.0.0", std::nullopt},
      {"1.0.99999999999999999999999", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2", std::nullopt},
      {"1.", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.2. 3", std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares optionals, so one check covers both outcomes: nullopt equals only nullopt, and a
    // parsed version must match in all three parts. The text is added to the message because the
    // loop would otherwise not show which row failed.
    EXPECT_EQ(kv::update::parse_semver(c.text), c.expected) << c.text;
  }
}

TEST(SemVerTest, OrdersByMajorMinorPatchAndPrints) {
  // Parts compare as numbers: 9 is below 10 here, while as text "10" would sort before "9".
  EXPECT_LT((SemVer{1, 0, 9}), (SemVer{1, 0, 10}));
  EXPECT_LT((SemVer{1, 9, 9}), (SemVer{2, 0, 0}));
  // The largest possible minor part still loses to a higher major part, so no part may spill over
  // into the one before it.
  EXPECT_LT((SemVer{0, 4294967295u, 0}), (SemVer{1, 0, 0}));
  EXPECT_EQ((SemVer{1, 0, 1}), (SemVer{1, 0, 1}));
  EXPECT_EQ(kv::update::to_string(SemVer{1, 0, 1}), "1.0.1");
  EXPECT_EQ(kv::update::to_string(SemVer{4294967295u, 0, 10}), "4294967295.0.10");
}

TEST(ManifestTest, ValidManifestFillsEveryMember) {
  // Dumping to text first means the parser sees what it would see from a server, not a ready-made
  // JSON object.
  const auto parsed = kv::update::parse_manifest(valid_manifest().dump());
  // Must be an ASSERT: std::get on the wrong alternative throws std::bad_variant_access, which
  // would hide the real reason for the failure.
  ASSERT_TRUE(std::holds_alternative<kv::update::UpdateManifest>(parsed));
  const auto& m = std::get<kv::update::UpdateManifest>(parsed);
  EXPECT_EQ(m.schema_version, 1);
  EXPECT_EQ(m.channel, "stable");
  EXPECT_EQ(m.latest, (SemVer{1, 0, 2}));
  EXPECT_EQ(m.released_at, "2026-11-30T08:15:00Z");
  EXPECT_EQ(m.release_notes_url, "https://example.test/notes/1.0.2");
  EXPECT_EQ(m.release_notes_summary, "Faster replay.");
  EXPECT_EQ(m.installer_url, "https://example.test/dl/LumaroStudio-1.0.2.exe");
  EXPECT_EQ(m.installer_sha256, kSha);
  EXPECT_EQ(m.installer_size_bytes, 123456);
  EXPECT_EQ(m.installer_kind, "nsis");
  EXPECT_EQ(m.min_os_version, "10.0.19041");
}

// Each case changes the valid manifest in one way (or two, for the order of the checks) and
// names the one answer it must give; nullopt means the manifest is accepted.
TEST(ManifestTest, EachRuleReportsItsErrorAndTheEarliestCheckWins) {
  struct Case {
    const char* name;
    // Edits the manifest in place before it is dumped. It may also replace the root altogether, as
    // the array case does.
    std::function<void(json&)> change;
    std::optional<ManifestError> expected;
  };
  // The explicit json& return type matters: a lambda with a deduced type would return a copy, and
  // the edits would never reach the manifest under test.
  auto platform = [](json& m) -> json& { return m["platforms"]["windows-x64"]; };
  // With 28 digits the timestamp is 19 + 1 + 28 + 1 = 49 characters long, which stays below the
  // limit of 64 that the timestamp test at the end of these tests pins down.
  const std::string long_fraction(28, '1');
  // A required key of the wrong JSON type counts as MissingField, while a right type with a bad
  // value gets the specific error: schema "1" or 1.0 is missing, schema 2 is wrong. The large
  // numbers guard against narrowing: 4294967297 cut to 32 bits would be 1 and pass as a valid
  // schema, and 18446744073709551615 read as a signed 64-bit size would be -1.
  const Case cases[] = {
      {"unchanged", [](json&) {}, std::nullopt},
      {"root is an array",
       [](json& m) {
         m = json::array({1, 2});
       },
       ManifestError::JsonParse},
      {"schema 2", [](json& m) { m["schema_version"] = 2; }, ManifestError::WrongSchemaVersion},
      {"schema 0", [](json& m) { m["schema_version"] = 0; }, ManifestError::WrongSchemaVersion},
      {"schema -1", [](json& m) { m["schema_version"] = -1; }, ManifestError::WrongSchemaVersion},
      {"schema 2^32+1", [](json& m) { m["schema_version"] = 4294967297ull; },
       ManifestError::WrongSchemaVersion},
      {"schema 2^32+1 signed", [](json& m) { m["schema_version"] = std::int64_t{4294967297}; },
       ManifestError::WrongSchemaVersion},
      {"schema as text", [](json& m) { m["schema_version"] = "1"; }, ManifestError::MissingField},
      {"schema 1.0", [](json& m) { m["schema_version"] = 1.0; }, ManifestError::MissingField},
      {"schema absent", [](json& m) { m.erase("schema_version"); }, ManifestError::MissingField},
      {"latest absent", [](json& m) { m.erase("latest"); }, ManifestError::MissingField},
      {"latest a number", [](json& m) { m["latest"] = 102; }, ManifestError::MissingField},
      {"latest 1.2", [](json& m) { m["latest"] = "1.2"; }, ManifestError::InvalidSemver},
      {"latest v1.2.3", [](json& m) { m["latest"] = "v1.2.3"; }, ManifestError::InvalidSemver},
      {"latest 1.2.3-beta", [](json& m) { m["latest"] = "1.2.3-beta"; },
       ManifestError::InvalidSemver},
      {"released_at absent", [](json& m) { m.erase("released_at"); }, ManifestError::MissingField},
      {"released_at without zone", [](json& m) { m["released_at"] = "2026-11-30T08:15:00"; },
       ManifestError::InvalidTimestamp},
      {"released_at date only", [](json& m) { m["released_at"] = "2026-11-30"; },
       ManifestError::InvalidTimestamp},
      {"released_at fraction and offset",
       [](json& m) { m["released_at"] = "2026-11-30T08:15:00.123+02:00"; }, std::nullopt},
      {"released_at negative offset",
       [](json& m) { m["released_at"] = "2026-11-30T08:15:00-05:30"; }, std::nullopt},
      {"released_at long but real fraction",
       [&](json& m) { m["released_at"] = "2026-11-30T08:15:00." + long_fraction + "Z"; },
       std::nullopt},
      {"released_at of a million digits",
       [](json& m) { m["released_at"] = "2026-11-30T08:15:00." + std::string(1000000, '1') + "Z"; },
       ManifestError::InvalidTimestamp},
      {"notes url http", [](json& m) { m["release_notes_url"] = "http://example.test/notes"; },
       ManifestError::InvalidUrl},
      {"notes url bare https://", [](json& m) { m["release_notes_url"] = "https://"; },
       ManifestError::InvalidUrl},
      {"notes url upper-case scheme",
       [](json& m) { m["release_notes_url"] = "HTTPS://example.test/"; },
       ManifestError::InvalidUrl},
      {"notes url absent", [](json& m) { m.erase("release_notes_url"); },
       ManifestError::MissingField},
      {"platforms absent", [](json& m) { m.erase("platforms"); }, ManifestError::MissingField},
      {"platforms an array", [](json& m) { m["platforms"] = json::array(); },
       ManifestError::MissingField},
      {"platform entry absent", [](json& m) { m["platforms"].erase("windows-x64"); },
       ManifestError::MissingField},
      {"platform entry a string", [](json& m) { m["platforms"]["windows-x64"] = "x"; },
       ManifestError::MissingField},
      {"installer url http",
       [&](json& m) { platform(m)["installer_url"] = "http://example.test/a.exe"; },
       ManifestError::InvalidUrl},
      {"installer url absent", [&](json& m) { platform(m).erase("installer_url"); },
       ManifestError::MissingField},
      {"sha upper case", [&](json& m) { platform(m)["installer_sha256"] = std::string(64, 'A'); },
       ManifestError::InvalidSha256},
      {"sha 63 digits", [&](json& m) { platform(m)["installer_sha256"] = std::string(63, 'a'); },
       ManifestError::InvalidSha256},
      {"sha with g", [&](json& m) { platform(m)["installer_sha256"] = std::string(63, 'a') + "g"; },
       ManifestError::InvalidSha256},
      {"sha absent", [&](json& m) { platform(m).erase("installer_sha256"); },
       ManifestError::MissingField},
      {"size 0", [&](json& m) { platform(m)["installer_size_bytes"] = 0; },
       ManifestError::InvalidSize},
      {"size negative", [&](json& m) { platform(m)["installer_size_bytes"] = -5; },
       ManifestError::InvalidSize},
      {"size beyond signed 64 bits",
       [&](json& m) { platform(m)["installer_size_bytes"] = 18446744073709551615ull; },
       ManifestError::InvalidSize},
      {"size floating point", [&](json& m) { platform(m)["installer_size_bytes"] = 123456.0; },
       ManifestError::MissingField},
      {"size as text", [&](json& m) { platform(m)["installer_size_bytes"] = "123456"; },
       ManifestError::MissingField},
      {"channel a number", [](json& m) { m["channel"] = 7; }, std::nullopt},
      {"optional keys absent",
       [&](json& m) {
         // These four keys may be missing together without the manifest being refused. The row
         // above shows the same leniency for a channel of the wrong type.
         m.erase("channel");
         m.erase("release_notes_summary");
         platform(m).erase("installer_kind");
         platform(m).erase("min_os_version");
       },
       std::nullopt},
      {"bad latest and bad installer url",
       [&](json& m) {
         // Both values are bad, and the answer must be InvalidSemver, so the version has to be
         // checked before the platform entry is looked into.
         m["latest"] = "1.2";
         platform(m)["installer_url"] = "http://example.test/a.exe";
       },
       ManifestError::InvalidSemver},
      {"bad schema and missing latest",
       [](json& m) {
         // The schema number is judged before the other required keys are looked for; otherwise
         // this would come back as MissingField.
         m["schema_version"] = 3;
         m.erase("latest");
       },
       ManifestError::WrongSchemaVersion},
  };
  for (const auto& c : cases) {
    json manifest = valid_manifest();
    c.change(manifest);
    const auto parsed = kv::update::parse_manifest(manifest.dump());
    // An expected value means the manifest must be refused with exactly that error; nullopt goes
    // to the branch that wants a parsed manifest.
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<ManifestError>(parsed)) << c.name;
      // Comparing the names instead of the enumerators makes a failure print both errors as
      // readable words.
      EXPECT_EQ(kv::update::to_string(std::get<ManifestError>(parsed)),
                kv::update::to_string(*c.expected))
          << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<kv::update::UpdateManifest>(parsed)) << c.name;
    }
  }
}

// Covers two kinds of refusal under one error: text that is not valid JSON, and valid JSON whose
// root is not an object, such as "[]", 42 or null. "{} trailing" starts with a complete object, so
// the parser must also insist that nothing follows it.
TEST(ManifestTest, TextThatIsNotAJsonObjectIsJsonParse) {
  for (const char* text :
       {"", "not json", "{\"schema_version\": 1", "[]", "42", "\"text\"", "null", "{} trailing"}) {
    const auto parsed = kv::update::parse_manifest(text);
    ASSERT_TRUE(std::holds_alternative<ManifestError>(parsed)) << text;
    EXPECT_EQ(std::get<ManifestError>(parsed), ManifestError::JsonParse) << text;
  }
}

TEST(ManifestTest, ErrorNamesAreTheEnumeratorNames) {
  EXPECT_EQ(kv::update::to_string(ManifestError::JsonParse), "JsonParse");
  EXPECT_EQ(kv::update::to_string(ManifestError::WrongSchemaVersion), "WrongSchemaVersion");
  EXPECT_EQ(kv::update::to_string(ManifestError::MissingField), "MissingField");
  EXPECT_EQ(kv::update::to_string(ManifestError::InvalidSemver), "InvalidSemver");
  EXPECT_EQ(kv::update::to_string(ManifestError::InvalidUrl), "InvalidUrl");
  EXPECT_EQ(kv::update::to_string(ManifestError::InvalidSha256), "InvalidSha256");
  EXPECT_EQ(kv::update::to_string(ManifestError::InvalidSize), "InvalidSize");
  EXPECT_EQ(kv::update::to_string(ManifestError::InvalidTimestamp), "InvalidTimestamp");
  // 42 matches none of the named enumerators, so to_string needs a fallback for values outside its
  // cases.
  EXPECT_EQ(kv::update::to_string(static_cast<ManifestError>(42)), "Unknown");
}

TEST(ManifestTest, TimestampCheckRefusesHostileLengthsWithoutMatching) {
  EXPECT_TRUE(kv::update::is_iso8601_timestamp("2026-01-02T03:04:05Z"));
  // The zone letter and the 'T' separator are taken literally: lower-case 'z' and a space in place
  // of 'T' are refused, and so is a leading space, which shows that the whole string has to match.
  EXPECT_FALSE(kv::update::is_iso8601_timestamp("2026-01-02T03:04:05z"));
  EXPECT_FALSE(kv::update::is_iso8601_timestamp("2026-01-02 03:04:05Z"));
  EXPECT_FALSE(kv::update::is_iso8601_timestamp(" 2026-01-02T03:04:05Z"));
  // Exactly at the length limit still matches; one character past it is refused.
  const std::string at_limit = "2026-01-02T03:04:05." + std::string(43, '9') + "Z";
  // Guards the sum the test rests on: 19 characters of date and time, a dot, 43 digits and 'Z'
  // make 64. If someone edits the literal, this stops the test before it checks the wrong edge.
  ASSERT_EQ(at_limit.size(), 64u);
  EXPECT_TRUE(kv::update::is_iso8601_timestamp(at_limit));
  EXPECT_FALSE(
      kv::update::is_iso8601_timestamp("2026-01-02T03:04:05." + std::string(44, '9') + "Z"));
}

}  // namespace
