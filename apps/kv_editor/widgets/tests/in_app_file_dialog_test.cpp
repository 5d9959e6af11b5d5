/*
 * Drives the in-app file dialog in a headless GUI: show() opens a picker, the frame drawn after
 * accept() closes it, and the callback gets its answer from the later pump().
 */
#include "widgets/in_app_file_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

using Path = std::filesystem::path;

TEST(InAppFileDialog, TheAcceptedFileArrivesAtThePumpAfterTheFrame) {
  kv::test::TempDir dir;
  std::ofstream(dir.path() / "run.lwr") << "x";
  testing::HeadlessGui gui;
  auto backend = std::make_unique<InAppFileDialogBackend>();
  // Kept because the backend is moved into dialogs next; valid only while dialogs owns it.
  auto* in_app = backend.get();
  FileDialogsImpl dialogs(std::move(backend));

  // The outer optional tells whether the callback ran, the inner one whether a path was chosen, so
  // a cancel differs from no answer yet.
  std::optional<std::optional<Path>> got;
  dialogs.show({FileDialogKind::open_recording, dir.path(), "Open LWR"},
               [&](std::optional<Path> r) { got = std::move(r); });
  ASSERT_NE(in_app->picker(), nullptr);
  EXPECT_EQ(in_app->picker()->title(), "Open LWR");
  EXPECT_EQ(in_app->picker()->filters().front().name, "LWR recording (*.lwr)");
  gui.frame([&] { dialogs.draw(); });
  EXPECT_TRUE(dialogs.busy());

  // The name is relative to the folder given to show(), so the answer is that folder joined with
  // "run.lwr".
  in_app->picker()->choose({"run.lwr", false});
  in_app->picker()->accept();
  gui.frame([&] { dialogs.draw(); });
  EXPECT_EQ(in_app->picker(), nullptr);
  EXPECT_FALSE(dialogs.busy());
  EXPECT_FALSE(got);  // not from within the frame
  dialogs.pump();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, dir.path() / "run.lwr");

  // Cancelled: none.
  got.reset();
  dialogs.show({FileDialogKind::save_csv, {}, ""}, [&](std::optional<Path> r) { got = r; });
  in_app->picker()->cancel();
  gui.frame([&] { dialogs.draw(); });
  dialogs.pump();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
}

}  // namespace
}  // namespace kv::editor
