// The About dialog's update section for every status the update controller reports.

#include "services/about_update_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace kv::editor {
namespace {

namespace up = kv::update;

// The kind keeps the byte and the numbers it always had.
static_assert(std::is_same_v<std::underlying_type_t<AboutUpdateKind>, std::uint8_t>);
static_assert(static_cast<int>(AboutUpdateKind::disabled) == 0 &&
              static_cast<int>(AboutUpdateKind::checking) == 1 &&
              static_cast<int>(AboutUpdateKind::up_to_date) == 2 &&
              static_cast<int>(AboutUpdateKind::available) == 3 &&
              static_cast<int>(AboutUpdateKind::failed) == 4);

// Converts one status per row and compares the four fields of the view. Two rows share their kind
// with another status: StatusNotChecked shows as checking, and StatusDownloading shows as
// available with version and notes link but an empty summary.
TEST(AboutUpdateView, SectionPerStatus) {
  up::StatusAvailable available;
  available.version = {2, 4, 1};
  available.release_notes_url = "https://example.invalid/notes";
  available.release_notes_summary = "Faster scans";
  up::StatusDownloading downloading;
  downloading.version = {2, 4, 1};
  downloading.release_notes_url = "https://example.invalid/notes";
  downloading.fraction = 0.5F;
  struct Case {
    up::UpdateStatus status;
    AboutUpdateKind kind;
    const char* version;
    const char* detail;
    const char* notes;
  };
  // Version {2, 4, 1} must come out as "2.4.1". The failed row carries the reason "net:timeout",
  // yet expects three empty texts, so the reason must not reach these fields.
  const Case cases[] = {
      {up::StatusDisabled{}, AboutUpdateKind::disabled, "", "", ""},
      {up::StatusNotChecked{}, AboutUpdateKind::checking, "", "", ""},
      {up::StatusUpToDate{}, AboutUpdateKind::up_to_date, "", "", ""},
      {available, AboutUpdateKind::available, "2.4.1", "Faster scans",
       "https://example.invalid/notes"},
      {up::StatusFailed{"net:timeout"}, AboutUpdateKind::failed, "", "", ""},
      {downloading, AboutUpdateKind::available, "2.4.1", "", "https://example.invalid/notes"},
  };
  for (const auto& c : cases) {
    // The variant index tells the rows apart in a failure message, where the kind could not: two
    // rows expect available.
    SCOPED_TRACE(c.status.index());
    // What an earlier status left is replaced.
    AboutDialogState state;
    state.latest_version = "old";
    state.release_notes_summary = "old";
    state.release_notes_url = "old";
    to_about_update_view(c.status, state);
    EXPECT_EQ(state.kind, c.kind);
    EXPECT_EQ(state.latest_version, c.version);
    EXPECT_EQ(state.release_notes_summary, c.detail);
    EXPECT_EQ(state.release_notes_url, c.notes);
  }
}

struct ThrowsOnConversion {
  // Implicit on purpose: the variant converts it while emplacing, and fails.
  operator up::StatusFailed() const { throw 1; }
};

// A variant that lost its value matches none of the rows above, so the conversion has to throw
// instead of returning with some default view.
TEST(AboutUpdateView, StatusWithoutAValueThrows) {
  up::UpdateStatus status;
  // The exception leaves emplace after the old value is gone and before a new one exists. The
  // assertion after it stops the test if the variant still holds a value, because the final check
  // would then prove nothing.
  EXPECT_ANY_THROW(status.emplace<up::StatusFailed>(ThrowsOnConversion{}));
  ASSERT_TRUE(status.valueless_by_exception());
  AboutDialogState state;
  EXPECT_THROW(to_about_update_view(status, state), std::bad_variant_access);
}

}  // namespace
}  // namespace kv::editor
