// The views over the runtime's services: the timeline follows the document (reload when it is
// replaced, commit before it is saved), the inspector's edits key their animated properties at
// the playhead under auto-key, and the canvas's view model reads the scan stream, the pipeline's
// profile and the open document.

#include "shell/service_views.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "kv/scene/animation_file.h"
#include "runtime/editor_runtime.h"
#include "settings/editor_prefs.h"
#include "shell/editor_shell_curve_editor.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/properties_view_model.h"
#include "view_models/scene_view_model.h"
#include "view_models/unsafe_scripts_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

// The live-link services come and go with the network; the inspector reads them through here
// and sees nothing while they are away.
class ServiceViews::LiveLinkView final : public IIoStateService,
                                         public IDetectionLiveStats,
                                         public IDetectionTelemetryService {
 public:
  explicit LiveLinkView(const EditorRuntime& runtime) : runtime_(runtime) {}

  // Each call asks the runtime for the service again, so one that came or went since the last call
  // is noticed. While it is away the getters give neutral values: no bits, IoSource::none, zero
  // words.
  IoBits effective_bits() const override { return io() ? io()->effective_bits() : IoBits{}; }
  IoSource source() const override { return io() ? io()->source() : IoSource::none; }
  // A write made while the service is away is dropped, here and in the setters below; nothing is
  // kept to replay when it returns.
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
  // The interface returns a reference, so there must be a real signal to hand out while the
  // service is away. This class never emits unused_.
  Signal<>& changed() override { return io() ? io()->changed() : unused_; }

  std::optional<DetectionZoneStats> area_stats(std::uint32_t entity) const override {
    return runtime_.detection() ? runtime_.detection()->area_stats(entity) : std::nullopt;
  }
  std::optional<DetectionZoneStats> stats_for(std::uint64_t zone_id) const override {
    return runtime_.detection() ? runtime_.detection()->stats_for(zone_id) : std::nullopt;
  }
  std::optional<std::int64_t> last_change(std::size_t output) const override {
    return runtime_.detection_telemetry() ? runtime_.detection_telemetry()->last_change(output)
                                          : std::nullopt;
  }
  std::span<const std::uint8_t> history(std::size_t output) const override {
    return runtime_.detection_telemetry() ? runtime_.detection_telemetry()->history(output)
                                          : std::span<const std::uint8_t>();
  }

 private:
  // Not to be cached in a member: the pointer is good only while the runtime keeps the service.
  IoStateServiceImpl* io() const { return runtime_.io_state(); }

  const EditorRuntime& runtime_;
  Signal<> unused_;
};

ServiceViews::ServiceViews(EditorRuntime& runtime) : runtime_(runtime) {}

ServiceViews::~ServiceViews() { release(); }

void ServiceViews::build() {
  // A second build() first takes the old views down in their safe order, connections included,
  // before new ones are made.
  release();
  if (runtime_.document_service() != nullptr && runtime_.pipeline_service() != nullptr) {
    unsafe_scripts_ = std::make_unique<UnsafeScriptsViewModel>(*runtime_.document_service(),
                                                               *runtime_.pipeline_service());
  }
  make_viewport_model();
  make_scene_models();
  // Animation curve editor: its view for the editor's lifetime, over the animation panel's
  // view model.
  if (animation_model_) {
    // Comes after make_scene_models(), which sets animation_model_ or leaves it null; the view
    // keeps a raw pointer to that model.
    curve_view_ = std::make_unique<CurveViewState>();
    curve_view_->view_model = animation_model_.get();
    apply_curve_view_prefs(*curve_view_, runtime_.editor_prefs());
  }
}

void ServiceViews::release() {
  curve_view_.reset();  // it points at the animation view model
  release_scene_models();
  unsafe_scripts_.reset();
  viewport_.reset();
}

// The sources are callbacks that look the service up at each call, so the model copes with
// services that appear or vanish after it was built. They capture `this`, so the model must not
// outlive this object, which owns it.
void ServiceViews::make_viewport_model() {
  ViewportViewModel::Sources sources;
  sources.current_frame = [this]() -> const kv::devices::ScanFrame* {
    return runtime_.scan_stream() ? runtime_.scan_stream()->current() : nullptr;
  };
  sources.profile = [this]() -> const kv::devices::DeviceProfile* {
    // Copied into a member so that the returned pointer stays valid after the lambda ends. Every
    // call overwrites that same object: a caller that keeps the pointer sees the newer profile.
    // Without a pipeline the configured profile stands in.
    viewport_profile_ =
        runtime_.pipeline() ? runtime_.pipeline()->profile() : runtime_.config().profile;
    return &viewport_profile_;
  };
  sources.document_grid = [this]() -> kv::scene::GridSettings* {
    return runtime_.document_service() ? &runtime_.document_service()->document().grid : nullptr;
  };
  sources.registry = [this]() -> const kv::ecs::Registry* { return &runtime_.registry(); };
  sources.gui_time = [] {
    // Seconds on the monotonic clock, whose starting point is arbitrary: only differences between
    // two readings mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  viewport_ = std::make_unique<ViewportViewModel>(std::move(sources));
  // The window the render reads is the document's; the preferences keep it for the next run.
  viewport_->filter_hook = [this](float min_t, float max_t) {
    // With no document open, only the preferences take the new window.
    if (runtime_.document_service()) {
      auto& grid = runtime_.document_service()->document().grid;
      grid.scan_color_filter_min_t = min_t;
      grid.scan_color_filter_max_t = max_t;
    }
    runtime_.editor_prefs().canvas_scan_color_filter_min_t = min_t;
    runtime_.editor_prefs().canvas_scan_color_filter_max_t = max_t;
  };
  const EditorPrefs& prefs = runtime_.editor_prefs();
  viewport_->frames.set_capacity(prefs.canvas_buffer_size);
  // Without a saved camera the default one stays, which leaves the first showing free to fit the
  // scene.
  if (prefs.canvas_camera_saved) {
    viewport_->camera.zoom = prefs.canvas_camera_zoom;
    viewport_->camera.pan_x = prefs.canvas_camera_pan_x;
    viewport_->camera.pan_y = prefs.canvas_camera_pan_y;
  }
}

void ServiceViews::make_scene_models() {
  // Returning here leaves animation_model_ null, and build() then makes no curve view either.
  if (!runtime_.document_service() || !runtime_.selection()) return;
  animation_model_ = std::make_unique<AnimationPanelViewModel>(
      *runtime_.document_service(), runtime_.playback(), runtime_.properties());
  animation_model_->set_collapsed(runtime_.editor_prefs().animation_panel_collapsed);
  animation_model_->auto_key = runtime_.editor_prefs().animation_auto_key;

  // Both document callbacks use animation_model_ without a null check. That holds because
  // release_scene_models() disconnects them before it destroys the model.
  document_connections_[0] = runtime_.document_service()->document_replaced().connect([this] {
    animation_model_->reload_from_document();
    runtime_.playback().set_current_frame(
        kv::scene::opening_frame(runtime_.document_service()->document().animation_settings));
  });
  document_connections_[1] = runtime_.document_service()->before_save().connect([this] {
    // Rounded to the nearest whole frame, as the cast below would only cut the fraction off: 12.6
    // is saved as 13, not 12.
    const float frame = std::round(runtime_.playback().current_frame());
    auto& settings = runtime_.document_service()->document().animation_settings;
    // Casting a NaN, an infinity or a value beyond the int32 range is undefined behaviour. The
    // limit of 2.0e9 lies just under 2147483647, and a frame that fails the test is saved as 0.
    settings.current_frame =
        std::isfinite(frame) && std::fabs(frame) < 2.0e9F ? static_cast<std::int32_t>(frame) : 0;
    animation_model_->commit_to_document();
  });

  if (runtime_.pipeline_service()) {
    scene_model_ = std::make_unique<SceneViewModel>(
        *runtime_.document_service(), *runtime_.selection(), *runtime_.pipeline_service());
    scene_model_->toasts = &runtime_.toasts();
  }

  live_link_ = std::make_shared<LiveLinkView>(runtime_);
  // The one live-link object is passed three times, once for each interface it implements. The
  // inspector's model refers to it, so it is made first and released last.
  properties_model_ = std::make_unique<PropertiesViewModel>(
      *runtime_.document_service(), *runtime_.selection(), *live_link_, *live_link_, *live_link_);
  properties_model_->toasts = &runtime_.toasts();
  // Called with the edited property's id. It keys the first selected entity only, and does nothing
  // when auto-key is off or the selection is empty.
  properties_model_->auto_key_hook = [this](std::uint32_t property_id) {
    if (!animation_model_ || !animation_model_->auto_key || !runtime_.selection()->has_selection())
      return;
    const std::uint64_t primary = runtime_.selection()->selection().front();
    // Selection ids are handled as 64 bits but keyframes take 32. A larger id is skipped, since
    // the cast would turn 0x100000005 into 5 and key another entity.
    if (primary > std::numeric_limits<std::uint32_t>::max()) return;
    animation_model_->insert_keyframe(static_cast<std::uint32_t>(primary), property_id);
  };
}

void ServiceViews::release_scene_models() {
  // Connections go first so that no document signal reaches a model half way down; live_link_ goes
  // last, after the inspector that reads it.
  for (auto& c : document_connections_) c.disconnect();
  properties_model_.reset();
  scene_model_.reset();
  animation_model_.reset();
  live_link_.reset();
}

void ServiceViews::fill_prefs(EditorPrefs& p) const {
  const EditorPrefs& loaded = runtime_.editor_prefs();
  // The canvas: its frame history size, and the camera once the canvas was shown (a canvas
  // never shown keeps an unfitted default camera: saving it would stop the next run from
  // fitting the scene).
  if (viewport_) {
    p.canvas_buffer_size = static_cast<std::int32_t>(viewport_->frames.capacity());
    const CanvasRect& rect = viewport_->canvas_rect;
    const bool shown = rect.width > 0.0F && rect.height > 0.0F;
    // A camera saved by an earlier run is written again even if the canvas was not shown this
    // time: make_viewport_model() restored it, so the old view carries over.
    if (shown || loaded.canvas_camera_saved) {
      p.canvas_camera_saved = true;
      p.canvas_camera_zoom = viewport_->camera.zoom;
      p.canvas_camera_pan_x = viewport_->camera.pan_x;
      p.canvas_camera_pan_y = viewport_->camera.pan_y;
    }
  }
  // The live flags win; without the model the loaded ones are written back, so a session that
  // never built it does not reset them.
  p.animation_panel_collapsed =
      animation_model_ ? animation_model_->collapsed : loaded.animation_panel_collapsed;
  p.animation_auto_key = animation_model_ ? animation_model_->auto_key : loaded.animation_auto_key;
  if (curve_view_) {
    fill_curve_view_prefs(*curve_view_, p);
    return;
  }
  // Without the editor, the view as loaded goes back.
  CurveViewState as_loaded;
  // Passing the loaded keys through a temporary view lets the same two functions do the reading
  // and writing, with or without an editor.
  apply_curve_view_prefs(as_loaded, loaded);
  fill_curve_view_prefs(as_loaded, p);
}

// Draws nothing until build() has made both the model and its view.
void ServiceViews::draw_curve_editor() {
  if (animation_model_ && curve_view_) draw_animation_curve_editor(*animation_model_, *curve_view_);
}

}  // namespace kv::editor
