/*
 * Checks the undo and redo stacks of the command history, its change notifications and its dirty
 * flag. Probe commands write each call, and their own destruction, into a journal, so the tests
 * see the order of calls and the moment a command is dropped. The fixture counts notifications and
 * supplies a fresh history for each test.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/scene/command_history.h"

namespace kv::scene {
namespace {

// A command that records its calls in a shared journal and can be told to fail.
struct Journal {
  std::vector<std::string> calls;
  // Shared by all probes of a test, so a flag can be set after a command was recorded and fail its
  // later undo or redo.
  bool fail_execute = false;
  bool fail_undo = false;
};

class Probe final : public ICommand {
 public:
  // The journal is not owned and must outlive the probe, whose destructor still writes to it.
  Probe(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
  ~Probe() override { journal_->calls.push_back("~" + name_); }
  void execute(ecs::Registry&) override {
    // Throws before writing, so a failed call leaves no entry.
    if (journal_->fail_execute) throw std::runtime_error("execute " + name_);
    journal_->calls.push_back("do " + name_);
  }
  void undo(ecs::Registry&) override {
    if (journal_->fail_undo) throw std::runtime_error("undo " + name_);
    journal_->calls.push_back("undo " + name_);
  }
  std::string label() const override { return name_; }

 private:
  std::string name_;
  Journal* journal_;
};

class CommandHistoryTest : public ::testing::Test {
 protected:
  CommandHistoryTest() {
    history.on_change = [this] { ++changes; };
  }

  void run(const std::string& name) {
    history.execute(std::make_unique<Probe>(name, &journal), registry);
  }

  ecs::Registry registry;
  Journal journal;
  // Declared after the journal and therefore destroyed before it: the commands still held write to
  // the journal as they go.
  CommandHistory history;
  int changes = 0;
};

TEST_F(CommandHistoryTest, ExecuteUndoRedoMoveCommandsAndLabels) {
  EXPECT_FALSE(history.dirty());
  run("A");
  run("B");
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"do A", "do B"}));
  EXPECT_TRUE(history.dirty());
  EXPECT_EQ(history.undo_label(), "B");
  EXPECT_EQ(history.redo_label(), "");

  history.undo(registry);
  EXPECT_EQ(history.undo_label(), "A");
  EXPECT_EQ(history.redo_label(), "B");
  history.undo(registry);
  EXPECT_FALSE(history.can_undo());
  EXPECT_FALSE(history.dirty());  // back at the state of the clean, empty history
  history.redo(registry);
  EXPECT_TRUE(history.dirty());
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"do A", "do B", "undo B", "undo A", "do A"}));
  // Two executes, two undos and one redo, with one notification each.
  EXPECT_EQ(changes, 5);
}

TEST_F(CommandHistoryTest, UndoAndRedoOnEmptyStacksDoNothing) {
  history.undo(registry);
  history.redo(registry);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(history.dirty());
  run("A");
  history.redo(registry);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(history.undo_depth(), 1U);
}

// After undoing C and then B, the redo stack has C at the bottom and B on top. D runs before
// either is destroyed, since a failing D must leave them redoable.
TEST_F(CommandHistoryTest, NewCommandAfterUndoDestroysEveryRedoableCommandFromTheBottomUp) {
  run("A");
  run("B");
  run("C");
  history.undo(registry);
  history.undo(registry);
  journal.calls.clear();
  run("D");
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"do D", "~C", "~B"}));
  EXPECT_FALSE(history.can_redo());
  EXPECT_EQ(history.undo_label(), "D");
}

TEST_F(CommandHistoryTest, NullCommandIsIgnored) {
  history.execute(nullptr, registry);
  EXPECT_FALSE(history.can_undo());
  EXPECT_FALSE(history.dirty());
  EXPECT_EQ(changes, 0);
}

TEST_F(CommandHistoryTest, FailingExecuteIsNotRecordedAndKeepsTheRedoStack) {
  run("A");
  history.undo(registry);
  journal.fail_execute = true;
  EXPECT_THROW(run("B"), std::runtime_error);
  EXPECT_FALSE(history.can_undo());
  EXPECT_EQ(history.redo_label(), "A");
  // Only the first run and its undo count; the failed execute does not notify.
  EXPECT_EQ(changes, 2);
}

// A command that throws halfway can be neither undone nor redone reliably, so it goes to neither
// stack and is destroyed.
TEST_F(CommandHistoryTest, FailingUndoOrRedoDropsTheCommand) {
  run("A");
  run("B");
  journal.fail_undo = true;
  EXPECT_THROW(history.undo(registry), std::runtime_error);
  EXPECT_EQ(history.undo_label(), "A");
  EXPECT_FALSE(history.can_redo());
  EXPECT_EQ(journal.calls.back(), "~B");
  EXPECT_TRUE(history.dirty());

  journal.fail_undo = false;
  history.undo(registry);
  journal.fail_execute = true;
  EXPECT_THROW(history.redo(registry), std::runtime_error);
  EXPECT_FALSE(history.can_undo());
  EXPECT_FALSE(history.can_redo());
  EXPECT_EQ(journal.calls.back(), "~A");
  // What the failed command left behind is unknown: the document must count as changed.
  EXPECT_TRUE(history.dirty());
}

TEST_F(CommandHistoryTest, ClearEmptiesBothStacksWithoutNotifying) {
  run("A");
  run("B");
  history.undo(registry);
  const int before = changes;
  history.clear();
  EXPECT_FALSE(history.can_undo());
  EXPECT_FALSE(history.can_redo());
  // Clearing counts as a clean state even though A is still applied.
  EXPECT_FALSE(history.dirty());
  EXPECT_EQ(changes, before);
}

TEST_F(CommandHistoryTest, MarkCleanAfterSaveMakesDirtyTellTheTruth) {
  run("A");
  run("B");
  history.mark_clean();  // saved with A and B applied
  EXPECT_FALSE(history.dirty());
  history.undo(registry);
  EXPECT_TRUE(history.dirty());
  history.redo(registry);
  EXPECT_FALSE(history.dirty());
  run("C");
  EXPECT_TRUE(history.dirty());
  history.undo(registry);
  EXPECT_FALSE(history.dirty());
}

// After C the history is two commands deep again, as it was when saved, but with C in place of B.
// Comparing depths alone would wrongly report a clean document.
TEST_F(CommandHistoryTest, CleanStateLostWithTheRedoStackStaysLost) {
  run("A");
  run("B");
  history.mark_clean();
  history.undo(registry);
  run("C");  // the saved state (A, B) can no longer be reached
  history.undo(registry);
  history.redo(registry);
  EXPECT_TRUE(history.dirty());
  history.undo(registry);
  EXPECT_TRUE(history.dirty());
  history.mark_clean();
  EXPECT_FALSE(history.dirty());
}

}  // namespace
}  // namespace kv::scene
