// The question about a workspace switch held while a recording runs, over the real pipeline
// service: it is asked once a switch is held, and its answer resolves the held switch.

#include "view_models/workspace_switch_question.h"

#include <gtest/gtest.h>

#include "services/tests/pipeline_service_fixture.h"

namespace kv::editor {
namespace {

class WorkspaceSwitchQuestionTest : public PipelineServiceTest {};

TEST_F(WorkspaceSwitchQuestionTest, AskedWhileASwitchIsHeldAndTheAnswerResolvesIt) {
  ConfirmDialog dialog;
  ask_about_held_switch(*service_, dialog);
  EXPECT_FALSE(dialog.request) << "nothing held, nothing asked";

  guard_ = true;  // a recording runs
  ASSERT_EQ(service_->request_mode(ModeId::Replay, false).status,
            ModeRequestStatus::pending_confirmation);
  (void)take_calls();
  ask_about_held_switch(*service_, dialog);
  ASSERT_TRUE(dialog.request);
  EXPECT_EQ(dialog.request->message, "A recording is running. Stop it and switch?");
  EXPECT_EQ(dialog.request->confirm_label, "Stop and switch");
  EXPECT_EQ(dialog.request->cancel_label, "Cancel");

  // Asked again each frame while it stands: still the one question.
  const std::string title = dialog.request->title;
  ask_about_held_switch(*service_, dialog);
  EXPECT_EQ(dialog.request->title, title);
  EXPECT_TRUE(take_calls().empty());

  // Cancel: the held switch is dropped, the recording and the workspace stay.
  dialog.resolve(false);
  EXPECT_FALSE(service_->switch_pending());
  EXPECT_EQ(service_->mode(), ModeId::Simulation);
  EXPECT_EQ(take_calls(), (Calls{"changed"}));
  ask_about_held_switch(*service_, dialog);
  EXPECT_FALSE(dialog.request) << "a declined switch is not asked about again";

  // Stop and switch: the recording stops first, then the switch is made.
  ASSERT_EQ(service_->request_mode(ModeId::Replay, false).status,
            ModeRequestStatus::pending_confirmation);
  (void)take_calls();
  ask_about_held_switch(*service_, dialog);
  ASSERT_TRUE(dialog.request);
  dialog.resolve(true);
  EXPECT_FALSE(service_->switch_pending());
  EXPECT_EQ(service_->mode(), ModeId::Replay);
  EXPECT_EQ(take_calls(), (Calls{"changed", "accept", "reset", "mode1"}));
}

TEST_F(WorkspaceSwitchQuestionTest, WaitsWhileAnotherQuestionIsUp) {
  ConfirmDialog dialog;
  bool other_answered = false;
  dialog.request = ConfirmRequest{"Other?", "Another question.", "Yes", "No",
                                  [&](bool) { other_answered = true; }};
  guard_ = true;
  ASSERT_EQ(service_->request_mode(ModeId::Proxy, false).status,
            ModeRequestStatus::pending_confirmation);
  ask_about_held_switch(*service_, dialog);
  EXPECT_EQ(dialog.request->title, "Other?");

  dialog.resolve(false);
  EXPECT_TRUE(other_answered);
  ask_about_held_switch(*service_, dialog);
  ASSERT_TRUE(dialog.request);
  EXPECT_EQ(dialog.request->message, "A recording is running. Stop it and switch?");
  EXPECT_TRUE(service_->switch_pending());
}

}  // namespace
}  // namespace kv::editor
