/*
 * Replaces the document, pipeline and replay services with in-memory versions that a test steers
 * and inspects through public members. Calls that would reach files or switch modes are recorded
 * or ignored, and results come from fields the test sets or are fixed. The document still runs
 * commands against a real registry and undo history, so edits made through it take effect. Signals
 * do not fire as a side effect of the service calls: a test emits them itself, or uses switch_to()
 * on the pipeline.
 */
#pragma once
// Small stand-ins for the services a test does not exercise itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kv/runtime/mode_id.h"
#include "services/document_service.h"
#include "services/pipeline_service.h"
#include "services/replay_service.h"
#include "services/signal.h"

namespace kv::editor::testing {

// Splits into two halves: file operations are counted or logged without touching path_ or dirty_,
// while execute(), undo() and redo() really change the registry. A test that needs the
// consequences of an open or a save, such as a new path, a cleared dirty flag or an emitted
// signal, has to produce them itself.
class FakeDocument final : public IDocumentService {
 public:
  DocumentResult new_document() override {
    ++new_documents;
    return {};
  }
  // Loads nothing. The path is logged even when open_result, set beforehand by the test, stands
  // for a failure.
  DocumentResult open(const std::filesystem::path& path) override {
    opened.push_back(path);
    return open_result;
  }
  DocumentResult save() override {
    ++saves;
    return save_result;
  }
  DocumentResult save_as(const std::filesystem::path& path) override {
    saved_as.push_back(path);
    return {};
  }
  const std::filesystem::path& path() const override { return path_; }
  bool is_dirty() const override { return dirty_; }
  void mark_dirty() override { dirty_ = true; }
  // A null command is ignored. An executed one neither sets the dirty flag nor emits changed(), so
  // a test that depends on either calls mark_dirty() or emits the signal.
  void execute(std::unique_ptr<scene::ICommand> command) override {
    if (command) history_.execute(std::move(command), registry_);
  }
  bool can_undo() const override { return history_.can_undo(); }
  bool can_redo() const override { return history_.can_redo(); }
  void undo() override { history_.undo(registry_); }
  void redo() override { history_.redo(registry_); }
  const nlohmann::json& pipeline_spec() const override { return document_.transformers; }
  void set_pipeline_spec(nlohmann::json spec) override { document_.transformers = std::move(spec); }
  scene::ProjectDocument& document() override { return document_; }
  const scene::ProjectDocument& document() const override { return document_; }
  ecs::Registry& registry() override { return registry_; }
  // Made on first use: it builds a ray-tracing scene, which few tests need.
  scene::EcsSceneProvider& scene_provider() override {
    // Later calls return the same provider, so references to it stay good for the life of the
    // document.
    if (!provider_) provider_ = std::make_unique<scene::EcsSceneProvider>(registry_);
    return *provider_;
  }
  Signal<>& changed() override { return changed_; }
  Signal<>& document_replaced() override { return replaced_; }
  Signal<>& before_save() override { return before_save_; }
  Signal<>& saved() override { return saved_; }
  Signal<ecs::Entity, ecs::Entity>& entity_rebound() override { return rebound_; }

  int new_documents = 0;
  int saves = 0;
  std::vector<std::filesystem::path> opened;
  std::vector<std::filesystem::path> saved_as;
  DocumentResult open_result;
  DocumentResult save_result;
  std::filesystem::path path_;
  bool dirty_ = false;
  Signal<> changed_;
  Signal<> replaced_;
  Signal<> before_save_;
  Signal<> saved_;
  Signal<ecs::Entity, ecs::Entity> rebound_;

 private:
  // Declared before the provider that is built from it. Members are destroyed in reverse order, so
  // the registry is still there while the provider goes away.
  ecs::Registry registry_;
  scene::CommandHistory history_;
  scene::ProjectDocument document_;
  std::unique_ptr<scene::EcsSceneProvider> provider_;
};

// The workspace alone: switch_to changes it and announces it; nothing else is wired.
class FakePipeline final : public IPipelineService {
 public:
  using ModeId = kv::runtime::ModeId;

  ModeId mode() const override { return mode_; }
  const std::vector<ModeId>& available_modes() const override { return modes_; }
  // Logs the request and answers not_offered, leaving mode() as it was. A test that wants the
  // switch to happen calls switch_to() afterwards.
  ModeRequestResult request_mode(ModeId mode, bool connect) override {
    requests.emplace_back(mode, connect);
    return {ModeRequestStatus::not_offered, false};
  }
  void resolve_pending(bool) override {}
  bool switch_pending() const override { return false; }
  // There is no object to return a reference to, so code that unexpectedly reaches for the
  // pipeline stops with an exception.
  kv::runtime::Pipeline& pipeline() override { throw std::logic_error("no pipeline"); }
  const kv::runtime::Pipeline& pipeline() const override { throw std::logic_error("no pipeline"); }
  std::optional<kv::simulation::TimingStats> timing_stats() const override { return {}; }
  Signal<ModeId>& mode_changed() override { return mode_changed_; }
  Signal<>& changed() override { return changed_; }
  void set_transformer_chain(const nlohmann::json&) override {}
  void set_unsafe_scripts_allowed(bool) override {}
  bool unsafe_scripts_allowed() const override { return false; }
  void install_document_chain(const nlohmann::json&) override {}

  void switch_to(ModeId mode) {
    // Stored before the emission, so a subscriber that calls mode() from its handler reads the new
    // mode. Switching to the current mode emits as well.
    mode_ = mode;
    mode_changed_.emit(mode);
  }

  // Every switch asked for, with its connect flag; none is carried out.
  std::vector<std::pair<ModeId, bool>> requests;

 private:
  ModeId mode_ = ModeId::Simulation;
  std::vector<ModeId> modes_;
  Signal<ModeId> mode_changed_;
  Signal<> changed_;
};

// A replay service with nothing open: every operation does nothing. Tests derive from it and
// override what they watch.
class StubReplayService : public IReplayService {
 public:
  Status status() const override { return {}; }
  OpenResult open(const std::filesystem::path&) override { return {}; }
  void close() override {}
  void play() override {}
  void pause() override {}
  void toggle_play() override {}
  void seek(std::uint64_t) override {}
  void set_speed(float) override {}
  void set_loop_range(std::optional<kv::replay::ReplayController::LoopRange>) override {}
  std::shared_ptr<const kv::replay::LwrRecording> recording() const override { return {}; }
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis() const override { return {}; }
  // Null, in keeping with nothing being open; callers have to check before use.
  kv::replay::ReplayController* controller() const override { return nullptr; }
  Signal<>& recording_opened() override { return stub_opened_; }
  Signal<>& changed() override { return stub_changed_; }
  void on_mode_changed(kv::runtime::ModeId) override {}
  void adopt_saved_copy(const kv::platform::FileIdentity&,
                        const kv::platform::FileIdentity&) override {}

 private:
  Signal<> stub_opened_;
  Signal<> stub_changed_;
};

}  // namespace kv::editor::testing
