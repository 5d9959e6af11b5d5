#include "view_models/unsaved_changes_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/tests/fake_services.h"

namespace kv::editor {
namespace {

// A document over the fake service, a save that reports when the test says so, and the
// actions run so far.
struct GuardRig {
  GuardRig() {
    document.dirty_ = true;
    document.path_ = "/w/plan.lmx";
  }
  std::function<void()> action(std::string name) {
    return [this, name = std::move(name)] { ran.push_back(name); };
  }

  testing::FakeDocument document;
  std::vector<std::function<void(bool)>> saves;  // reports not yet given
  std::vector<std::string> ran;
  UnsavedChangesGuard guard{
      document, [this](std::function<void(bool)> done) { saves.push_back(std::move(done)); }};
};

TEST(UnsavedChangesGuard, ACleanDocumentGoesOnUnasked) {
  GuardRig rig;
  rig.document.dirty_ = false;
  rig.guard.request(rig.action("close"));
  EXPECT_EQ(rig.ran, std::vector<std::string>{"close"});
  EXPECT_FALSE(rig.guard.asking());
  EXPECT_TRUE(rig.saves.empty());
}

TEST(UnsavedChangesGuard, EachAnswerDecidesWhetherTheActionRuns) {
  enum class Answer { save, discard, cancel };
  struct Case {
    const char* name;
    Answer answer;
    std::optional<bool> report;  // the save's report; none: it has not reported
    bool runs;
  };
  const Case cases[] = {
      {"Cancel leaves everything", Answer::cancel, std::nullopt, false},
      {"Don't Save goes on", Answer::discard, std::nullopt, true},
      {"a written save goes on", Answer::save, true, true},
      {"a failed save stays put", Answer::save, false, false},
      {"a save under way holds the action", Answer::save, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardRig rig;
    rig.guard.request(rig.action("new"));
    ASSERT_TRUE(rig.guard.asking());
    EXPECT_TRUE(rig.ran.empty());
    switch (c.answer) {
      case Answer::save:
        rig.guard.save();
        break;
      case Answer::discard:
        rig.guard.discard();
        break;
      case Answer::cancel:
        rig.guard.cancel();
        break;
    }
    // The question is gone whatever the answer; a save hides it while it is under way.
    EXPECT_FALSE(rig.guard.asking());
    EXPECT_EQ(rig.saves.size(), c.answer == Answer::save ? 1U : 0U);
    if (c.report) rig.saves.front()(*c.report);
    EXPECT_EQ(rig.ran, c.runs ? std::vector<std::string>{"new"} : std::vector<std::string>{});
    // Answered once: a second answer, or a late second report, does nothing more.
    rig.guard.discard();
    if (c.report) rig.saves.front()(true);
    EXPECT_EQ(rig.ran.size(), c.runs ? 1U : 0U);
  }
}

TEST(UnsavedChangesGuard, ASaveThatReportsAtOnceGoesOnAtOnce) {
  testing::FakeDocument document;
  document.dirty_ = true;
  document.path_ = "/w/plan.lmx";
  std::vector<std::string> ran;
  UnsavedChangesGuard guard(document, [&](std::function<void(bool)> done) {
    document.dirty_ = false;
    done(true);
  });
  guard.request([&] { ran.push_back("open"); });
  guard.save();
  EXPECT_EQ(ran, std::vector<std::string>{"open"});
  EXPECT_FALSE(guard.asking());
  // Clean now: the next request goes on unasked.
  guard.request([&] { ran.push_back("close"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"open", "close"}));
}

TEST(UnsavedChangesGuard, TheQuestionNamesTheFileOrTheUnsavedDocument) {
  GuardRig rig;
  EXPECT_EQ(rig.guard.question(), "Save changes to \"plan.lmx\"?");
  rig.document.path_.clear();
  EXPECT_EQ(rig.guard.question(), "Save changes to \"Untitled\"?");
  rig.document.document().name = "Warehouse";
  EXPECT_EQ(rig.guard.question(), "Save changes to \"Warehouse\"?");
  rig.document.document().name.clear();
  EXPECT_EQ(rig.guard.question(), "Save changes to \"Untitled\"?");
}

TEST(UnsavedChangesGuard, TheQuestionOnScreenIsAnsweredBeforeAnother) {
  GuardRig rig;
  rig.guard.request(rig.action("new"));
  rig.guard.request(rig.action("close"));  // dropped: "new" is being asked about
  rig.guard.discard();
  EXPECT_EQ(rig.ran, std::vector<std::string>{"new"});
  EXPECT_FALSE(rig.guard.asking());
}

// A Save As whose dialog could not be shown never reports: the next request asks again, and a
// report arriving after all goes no further than its save.
TEST(UnsavedChangesGuard, ASaveThatNeverReportsDoesNotHoldTheNextRequest) {
  GuardRig rig;
  rig.guard.request(rig.action("new"));
  rig.guard.save();
  ASSERT_FALSE(rig.guard.asking());
  rig.guard.request(rig.action("close"));
  EXPECT_TRUE(rig.guard.asking());
  rig.saves.front()(true);
  EXPECT_TRUE(rig.ran.empty());
  EXPECT_TRUE(rig.guard.asking());
  rig.guard.discard();
  EXPECT_EQ(rig.ran, std::vector<std::string>{"close"});
}

TEST(UnsavedChangesGuard, AnswersWithoutAQuestionDoNothing) {
  GuardRig rig;
  rig.guard.save();
  rig.guard.discard();
  rig.guard.cancel();
  EXPECT_TRUE(rig.saves.empty());
  EXPECT_TRUE(rig.ran.empty());
  rig.guard.request(nullptr);  // nothing to guard
  EXPECT_FALSE(rig.guard.asking());
}

}  // namespace
}  // namespace kv::editor
