/*
 * Runs the status aggregator over real stream, toast and selection services, with fakes for the
 * pipeline, recording and document. Two paths are tested apart: source signals are passed on as
 * one `changed` signal, while `compose` builds a status from what the services hold at the time of
 * the call. Toasts take the second path alone, so pushing one announces nothing. Composing also
 * has a side effect, as it removes an expired toast from the bus.
 */
#include "services/status_aggregator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv/scene/components.h"
#include "kv/simulation/scan_hub.h"
#include "services/tests/fake_services.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;

// Tests write `status_` and fire `changed_` by hand, so a state can be changed without an
// announcement and announced without a change. The control calls do nothing.
class FakeRecording final : public IRecordingService {
 public:
  Status status() const override { return status_; }
  StartResult start(const std::filesystem::path&) override { return {}; }
  void stop() override {}
  void set_next_path(const std::filesystem::path&, bool) override {}
  Signal<>& changed() override { return changed_; }
  Status status_;
  Signal<> changed_;
};

class StatusAggregatorTest : public ::testing::Test {
 protected:
  // The aggregator is handed references to the members above it. They are declared in dependency
  // order, hub to handle to stream to aggregator, because members are built in declaration order
  // whatever this list says.
  StatusAggregatorTest()
      : handle_(&hub_),
        stream_(handle_),
        aggregator_(pipeline_, recording_, stream_, toasts_, selection_, document_) {
    subscription_ = aggregator_.changed().connect([this] { ++changed_; });
  }

  testing::FakePipeline pipeline_;
  FakeRecording recording_;
  kv::simulation::ScanHub hub_;
  kv::simulation::SnapshotHandle handle_;
  ScanStreamImpl stream_;
  ToastBusImpl toasts_;
  SelectionServiceImpl selection_;
  testing::FakeDocument document_;
  StatusAggregatorImpl aggregator_;
  Connection subscription_;
  int changed_ = 0;
};

TEST_F(StatusAggregatorTest, EverySourceButTheToastBusAnnouncesAChange) {
  pipeline_.switch_to(ModeId::Replay);
  recording_.changed_.emit();
  hub_.publish(kv::devices::ScanFrame{});
  // The frame reaches the stream's listeners through this poll; publish and poll together add one
  // to the count.
  stream_.poll();
  selection_.add(3);
  document_.changed_.emit();
  // One each from the pipeline, the recording, the stream, the selection and the document.
  EXPECT_EQ(changed_, 5);
  toasts_.push("saved", ToastLevel::information, 5000);
  EXPECT_EQ(changed_, 5);
}

TEST_F(StatusAggregatorTest, ComposeReadsEveryServiceNow) {
  auto& registry = document_.registry();
  const auto named = registry.create();
  registry.emplace_or_replace(named, kv::scene::EntityName{"North Wall"});
  const auto unnamed = registry.create();
  recording_.status_.state = RecorderState::recording;
  recording_.status_.frames_written = 12;
  pipeline_.switch_to(ModeId::Gateway);
  hub_.publish(kv::devices::ScanFrame{});
  hub_.publish(kv::devices::ScanFrame{});
  // One poll after two published frames still gives scan version 2, so the version follows the
  // frames published and not the polls.
  stream_.poll();
  selection_.set_selection({named, unnamed});
  // Path and dirty flag are set without emitting the document's signal, so the values checked
  // below have to be read by compose itself.
  document_.path_ = "/projects/site/plan.lmx";
  document_.dirty_ = true;
  toasts_.push("hello", ToastLevel::warning, 60000);

  auto s = aggregator_.compose();
  EXPECT_EQ(s.mode, ModeId::Gateway);
  EXPECT_EQ(s.recording, recording_.status_);
  EXPECT_EQ(s.scan_version, 2U);
  ASSERT_TRUE(s.toast.has_value());
  EXPECT_EQ(s.toast->text, "hello");
  EXPECT_EQ(s.selection_count, 2U);
  EXPECT_EQ(s.selection_name, "North Wall");
  EXPECT_EQ(s.document_file_name, "plan.lmx");
  EXPECT_EQ(s.document_path, "/projects/site/plan.lmx");
  EXPECT_TRUE(s.dirty);

  // First selected without a name; a path ending in a separator; no path at all.
  selection_.set_selection({unnamed, named});
  document_.path_ = "/projects/site/";
  s = aggregator_.compose();
  EXPECT_EQ(s.selection_count, 2U);
  EXPECT_EQ(s.selection_name, "");
  EXPECT_EQ(s.document_file_name, "");
  EXPECT_EQ(s.document_path, "/projects/site/");
  selection_.set_selection({0xFFFFFFFFFFULL});  // wider than an entity: names nothing
  document_.path_.clear();
  s = aggregator_.compose();
  EXPECT_EQ(s.selection_name, "");
  EXPECT_EQ(s.document_file_name, "");
  EXPECT_EQ(s.document_path, "");
}

TEST_F(StatusAggregatorTest, AnExpiredNoticeIsDroppedFromTheBus) {
  // A duration of 0 has run out by the time compose looks.
  toasts_.push("gone", ToastLevel::information, 0);
  EXPECT_FALSE(aggregator_.compose().toast.has_value());
  // Read after compose, which has taken the notice off the bus; the second compose then finds an
  // empty bus and copes with that too.
  EXPECT_FALSE(toasts_.current().has_value());
  EXPECT_FALSE(aggregator_.compose().toast.has_value());
}

}  // namespace
}  // namespace kv::editor
