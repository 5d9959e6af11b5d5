// The outliner's, the inspector's and the timeline's view models on the shell's services: the
// timeline follows the document (reload when it is replaced, commit before it is saved), and
// the inspector's edits key their animated properties at the playhead under auto-key.

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/editor_shell.h"

namespace kv::editor {

// The live-link services come and go with the network; the inspector reads them through here
// and sees nothing while they are away.
class EditorShell::SceneModelsLiveLinkView final : public IIoStateService,
                                                   public IDetectionLiveStats,
                                                   public IDetectionTelemetryService {
 public:
  // Keeps the shell rather than the services, so each call looks up the service that exists at
  // that moment. The view must not outlive the shell.
  explicit SceneModelsLiveLinkView(const EditorShell& shell) : shell_(shell) {}

  IoBits effective_bits() const override { return io() ? io()->effective_bits() : IoBits{}; }
  IoSource source() const override { return io() ? io()->source() : IoSource::none; }
  // Like the other setters here, this drops the value when the service is away; nothing is kept to
  // be applied once it returns.
  void set_source(IoSource source) override {
    if (io()) io()->set_source(source);
  }
  void set_console_inputs(std::uint32_t word) override {
    if (io()) io()->set_console_inputs(word);
  }
  void set_manual_outputs(std::uint32_t word) override {
    if (io()) io()->set_manual_outputs(word);
  }
  void set_output_mask(std::uint32_t word) override {
    if (io()) io()->set_output_mask(word);
  }
  std::uint32_t console_inputs() const override { return io() ? io()->console_inputs() : 0U; }
  std::uint32_t manual_outputs() const override { return io() ? io()->manual_outputs() : 0U; }
  std::uint32_t output_mask() const override { return io() ? io()->output_mask() : 0U; }
  void update_live_bits(std::uint64_t packed) override {
    if (io()) io()->update_live_bits(packed);
  }
  void reset() override {
    if (io()) io()->reset();
  }
  void reset_to(IoSource source) override {
    if (io()) io()->reset_to(source);
  }
  // A reference has to be returned even with no service, so unused_ takes its place; nothing in
  // this class emits it.
  Signal<>& changed() override { return io() ? io()->changed() : unused_; }

  // An empty result can mean either that detection is away or that it has no statistics for this
  // entity.
  std::optional<DetectionZoneStats> area_stats(std::uint32_t entity) const override {
    return shell_.runtime_.detection() ? shell_.runtime_.detection()->area_stats(entity)
                                       : std::nullopt;
  }
  std::optional<DetectionZoneStats> stats_for(std::uint64_t zone_id) const override {
    return shell_.runtime_.detection() ? shell_.runtime_.detection()->stats_for(zone_id)
                                       : std::nullopt;
  }
  std::optional<std::int64_t> last_change(std::size_t output) const override {
    return shell_.runtime_.detection_telemetry()
               ? shell_.runtime_.detection_telemetry()->last_change(output)
               : std::nullopt;
  }
  // The span does not own its bytes, so it should be read at once and not kept across a change of
  // services.
  std::span<const std::uint8_t> history(std::size_t output) const override {
    return shell_.runtime_.detection_telemetry()
               ? shell_.runtime_.detection_telemetry()->history(output)
               : std::span<const std::uint8_t>();
  }

 private:
  IoStateServiceImpl* io() const { return shell_.runtime_.io_state(); }

  const EditorShell& shell_;
  Signal<> unused_;
};

void EditorShell::make_scene_models_() {
  // The models below dereference both services, so without either one none of them is built and
  // their users have to test for null.
  if (!runtime_.document_service() || !runtime_.selection()) return;
  animation_model_ = std::make_unique<AnimationPanelViewModel>(
      *runtime_.document_service(), runtime_.playback(), runtime_.properties());
  animation_model_->set_collapsed(runtime_.editor_prefs().animation_panel_collapsed);
  animation_model_->auto_key = runtime_.editor_prefs().animation_auto_key;

  scene_model_connections_[0] = runtime_.document_service()->document_replaced().connect([this] {
    animation_model_->reload_from_document();
    runtime_.playback().set_current_frame(static_cast<float>(
        runtime_.document_service()->document().animation_settings.current_frame));
  });
  // Puts the playhead and the panel's state into the document just before it is written, so that
  // the save includes them.
  scene_model_connections_[1] = runtime_.document_service()->before_save().connect([this] {
    const float frame = std::round(runtime_.playback().current_frame());
    auto& settings = runtime_.document_service()->document().animation_settings;
    // Converting a float outside the integer's range is undefined, so NaN, infinities and
    // magnitudes from 2e9 up are stored as frame 0. An ordinary 12.6 has been rounded to 13 by
    // now.
    settings.current_frame =
        std::isfinite(frame) && std::fabs(frame) < 2.0e9F ? static_cast<std::int32_t>(frame) : 0;
    animation_model_->commit_to_document();
  });

  // Only the scene model needs the pipeline; the animation and properties models are built without
  // it.
  if (runtime_.pipeline_service()) {
    scene_model_ = std::make_unique<SceneViewModel>(
        *runtime_.document_service(), *runtime_.selection(), *runtime_.pipeline_service());
  }

  // This one object serves as all three live interfaces of the properties model, so it is made
  // first and has to outlive that model.
  scene_models_live_link_ = std::make_shared<SceneModelsLiveLinkView>(*this);
  properties_model_ = std::make_unique<PropertiesViewModel>(
      *runtime_.document_service(), *runtime_.selection(), *scene_models_live_link_,
      *scene_models_live_link_, *scene_models_live_link_);
  properties_model_->auto_key_hook = [this](std::uint32_t property_id) {
    // The selection is tested before front() is called, since front() on an empty selection would
    // be invalid.
    if (!animation_model_ || !animation_model_->auto_key || !runtime_.selection()->has_selection())
      return;
    const std::uint64_t primary = runtime_.selection()->selection().front();
    // Selection ids have 64 bits but keyframes take 32. Without this test, id 4294967296 would be
    // cut to 0 and key a different entity.
    if (primary > std::numeric_limits<std::uint32_t>::max()) return;
    animation_model_->insert_keyframe(static_cast<std::uint32_t>(primary), property_id);
  };
}

// Matches the collapsed flag to the height the split was dragged to, and returns true only when
// the flag changed. No model or no such split counts as no change.
bool EditorShell::follow_animation_split_() {
  if (!animation_model_) return false;
  auto* split = find_layout_split(layout_root_.get(), "##split_animation");
  if (split == nullptr) return false;
  if (animation_model_->collapsed && split->size > 64.0F) {
    // Opening stores at least 81, clear of the 64 limit, so the panel does not count as collapsed
    // again straight away: a drag to 70 stores 81, one to 200 stores 200.
    chrome_.animation_split_size = std::max(81.0F, split->size);
    animation_model_->set_collapsed(false);
    return true;
  }
  // Exactly 64 counts as collapsed, while a size of 0 is left out and does not change the flag.
  if (!animation_model_->collapsed && split->size > 0.0F && split->size <= 64.0F) {
    animation_model_->set_collapsed(true);
    return true;
  }
  return false;
}

// The connections go first because their callbacks use the animation model unchecked. The live
// link view goes last because the properties model was built on it.
void EditorShell::release_scene_models_() {
  for (auto& c : scene_model_connections_) c.disconnect();
  properties_model_.reset();
  scene_model_.reset();
  animation_model_.reset();
  scene_models_live_link_.reset();
}

// Falls back to the loaded values when the model was never built or is already released, so saving
// then keeps the user's choices.
void EditorShell::fill_animation_prefs_(EditorPrefs& p) const {
  const EditorPrefs& loaded = runtime_.editor_prefs();
  p.animation_panel_collapsed =
      animation_model_ ? animation_model_->collapsed : loaded.animation_panel_collapsed;
  p.animation_auto_key = animation_model_ ? animation_model_->auto_key : loaded.animation_auto_key;
}

}  // namespace kv::editor
