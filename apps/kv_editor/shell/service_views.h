#pragma once
// What the shell builds over the runtime's services at the end of "Building services…": the
// unsafe-scripts warning, the canvas's view model, the outliner's, the inspector's and the
// animation panel's view models, and the curve editor's view. They hold references to the
// services, so release() lets go of them before the services go; the keys of
// editor_prefs.json they own come back through fill_prefs, from the live state or, for what was
// never built, as they were loaded. UI thread only.

#include <array>
#include <memory>

#include "kv/devices/device_profile.h"
#include "services/signal.h"

namespace kv::editor {

class AnimationPanelViewModel;
class EditorRuntime;
class PropertiesViewModel;
class SceneViewModel;
class UnsafeScriptsViewModel;
class ViewportViewModel;
struct CurveViewState;
struct EditorPrefs;

class ServiceViews {
 public:
  explicit ServiceViews(EditorRuntime& runtime);
  ~ServiceViews();
  ServiceViews(const ServiceViews&) = delete;
  ServiceViews& operator=(const ServiceViews&) = delete;

  // Builds every view over the services that exist now (an earlier one is replaced): the
  // scene models need the document and the selection services, the outliner also the pipeline
  // service; the canvas's view model always comes.
  void build();
  // Lets go of the views, the canvas's view model last.
  void release();

  // Null before build() and after release().
  UnsafeScriptsViewModel* unsafe_scripts() const { return unsafe_scripts_.get(); }
  ViewportViewModel* viewport() const { return viewport_.get(); }
  AnimationPanelViewModel* animation_model() const { return animation_model_.get(); }
  SceneViewModel* scene_model() const { return scene_model_.get(); }
  PropertiesViewModel* properties_model() const { return properties_model_.get(); }
  // Null until the animation panel's view model exists.
  CurveViewState* curve_view() const { return curve_view_.get(); }

  // The canvas's camera and frame history size, the animation panel's collapsed and auto-key
  // flags and the curve view's six keys.
  void fill_prefs(EditorPrefs& prefs) const;

  // The animation panel's "Curves" tab.
  void draw_curve_editor();

 private:
  class LiveLinkView;

  void make_viewport_model();
  void make_scene_models();
  void release_scene_models();

  EditorRuntime& runtime_;
  std::unique_ptr<UnsafeScriptsViewModel> unsafe_scripts_;
  // The profile the viewport reads, copied from the pipeline when asked.
  kv::devices::DeviceProfile viewport_profile_;
  std::unique_ptr<ViewportViewModel> viewport_;
  // Shared so that its type can stay in the source file.
  std::shared_ptr<LiveLinkView> live_link_;
  std::unique_ptr<AnimationPanelViewModel> animation_model_;
  std::unique_ptr<SceneViewModel> scene_model_;
  std::unique_ptr<PropertiesViewModel> properties_model_;
  std::array<Connection, 2> document_connections_;
  std::unique_ptr<CurveViewState> curve_view_;
};

}  // namespace kv::editor
