// The About dialog's update section for every status the update controller reports.

#include "services/about_update_view.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace kv::editor {
namespace {

namespace up = kv::update;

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
    int kind;
    const char* version;
    const char* detail;
    const char* notes;
  };
  const Case cases[] = {
      {up::StatusDisabled{}, 0, "", "", ""},
      {up::StatusNotChecked{}, 1, "", "", ""},
      {up::StatusUpToDate{}, 2, "", "", ""},
      {available, 3, "2.4.1", "Faster scans", "https://example.invalid/notes"},
      {up::StatusFailed{"net:timeout"}, 4, "", "", ""},
      {downloading, 3, "2.4.1", "", "https://example.invalid/notes"},
  };
  for (const auto& c : cases) {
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
  operator std::string() const { throw 1; }
};

TEST(AboutUpdateView, StatusWithoutAValueThrows) {
  up::UpdateStatus status;
  EXPECT_ANY_THROW(status.emplace<up::StatusFailed>(ThrowsOnConversion{}));
  ASSERT_TRUE(status.valueless_by_exception());
  AboutDialogState state;
  EXPECT_THROW(to_about_update_view(status, state), std::bad_variant_access);
}

}  // namespace
}  // namespace kv::editor
