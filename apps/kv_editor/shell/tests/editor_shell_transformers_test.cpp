// The left pane's Transformers view in a shell booted over its real services: the chain state
// made at registration, the view drawing the document's chain, and a new document's chain
// replacing the one shown.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "kv/core/app_data.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "view_models/transformer_chain_state.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

// Draws the left pane of a booted shell and searches the drawn text to check that the Transformers
// view follows the open document's pipeline. The shell boots and registers its panels first; the
// chain state and the pane are fetched after that. Changes go in through the document service and
// are read back from the next drawn frame, not from the chain state.
class EditorShellTransformers : public testing::ShellTest {};

TEST_F(EditorShellTransformers, TheTransformersViewDrawsTheDocumentsChain) {
  EditorShell shell(testing::loopback_editor_config());
  shell_access(shell).boot(3);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).transformer_chain(), nullptr);
  auto* left = shell_access(shell).left_pane();
  ASSERT_NE(left, nullptr);
  auto* document = shell_access(shell).runtime().document_service();
  ASSERT_NE(document, nullptr);

  testing::HeadlessGui gui;
  const auto draw = [&] {
    left->show(LeftPaneView::transformers);
    std::string text;
    gui.frame([&] {
      ImGui::Begin("pane");
      ImGui::LogToBuffer();
      left->draw(left->view());
      // The copy has to be taken before LogFinish, which empties the log buffer; it then holds
      // just the text this frame drew.
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
    });
    return text;
  };

  std::string shown = draw();
  EXPECT_NE(shown.find("Add transformer"), std::string::npos);
  EXPECT_NE(shown.find("No transformers in the chain."), std::string::npos);

  document->set_pipeline_spec(nlohmann::json::array(
      {make_default_transformer_spec("median"), make_default_transformer_spec("average")}));
  shown = draw();
  EXPECT_NE(shown.find("2 items / 2 active"), std::string::npos);
  EXPECT_NE(shown.find("1. Median"), std::string::npos);

  ASSERT_TRUE(document->new_document().ok);
  shown = draw();
  EXPECT_NE(shown.find("No transformers in the chain."), std::string::npos);
  // The empty message alone would not rule out a stale row drawn beside it, so the old name must
  // be gone too.
  EXPECT_EQ(shown.find("Median"), std::string::npos);
}

}  // namespace
}  // namespace kv::editor
