// The runtime's settings files at exit and the teardown in its fixed order.

#include <exception>
#include <future>
#include <utility>

#include <asio/post.hpp>

#include "kv/core/logging.h"
#include "runtime/editor_runtime.h"
#include "runtime/shutdown_step.h"

namespace kv::editor {

template <class F>
void EditorRuntime::on_network_thread_(F&& fn) {
  if (!network_running_.load() || io_.stopped()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(io_, [&fn, &done] {
    try {
      fn();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

void EditorRuntime::save_editor_prefs_() {
  try {
    // A fresh record: the keys nobody fills go back to their defaults. Without a window,
    // everything the window, the canvas and the panels would own goes back as loaded, so a
    // run without a window loses none of it.
    EditorPrefs p;
    if (hooks_.fill_editor_prefs) {
      hooks_.fill_editor_prefs(p);
    } else {
      p = editor_prefs_;
    }
    p.theme_choice = ui::ThemeChoice::system;
    if (preferences_)
      p.theme_choice = ui::parse_theme_choice(preferences_->get_string("theme").value_or(""));
    p.recording_next_path = recording_path_;
    // The workspace in use now is the one the next run restores.
    p.last_active_mode =
        pipeline_service_ ? pipeline_service_->mode() : editor_prefs_.last_active_mode;
    p.update_check_on_launch = editor_prefs_.update_check_on_launch;
    p.update_dismissed_version = editor_prefs_.update_dismissed_version;
    save_editor_prefs(refused_settings_, p);
  } catch (const std::exception& e) {
    kv::core::logger()->error("saving editor_prefs failed: {}", e.what());
  }
}

void EditorRuntime::save_settings() {
  save_editor_prefs_();
  // The panels' own files: the gateway settings as the connection pane holds them.
  if (hooks_.save_panel_settings) hooks_.save_panel_settings();
  shutdown_step("saving the shell preferences", [&] {
    if (preferences_) preferences_->save();
  });
  shutdown_step("saving the recent files", [&] {
    if (recent_files_) recent_files_->save();
  });
}

void EditorRuntime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // Its threads post to the task queue: they stop before anything else goes.
  shutdown_step("stopping the update check", [&] { updates_.stop(); });
  shutdown_step("dropping the title and recent-files coordinators", [&] {
    identity_badge_connection_.disconnect();
    server_title_connection_.disconnect();
    window_title_.reset();
    recent_files_coordinator_.reset();
  });
  shutdown_step("saving the panel layout", [&] {
    if (hooks_.release_panels) hooks_.release_panels();
  });
  // No client connects while the rest comes down.
  shutdown_step("stopping the listener", [&] {
    if (server_) on_network_thread_([this] { server_->tcp_server().stop(); });
  });
  shutdown_step("stopping the pipeline", [&] {
    if (pipeline_ && pipeline_->running()) pipeline_->stop();
  });
  shutdown_step("detaching the data source", [&] {
    if (pipeline_) pipeline_->detach_module();
  });
  shutdown_step("stopping the live-link services", [&] { stop_live_link_services_(); });
  shutdown_step("shutting the server down", [&] {
    // The server's teardown waits for the thread that runs io_; with none, io_ is stopped so
    // that it tears down here instead.
    if (server_ && !network_running_.load()) io_.stop();
    server_service_.reset();
    server_.reset();
  });
  shutdown_step("stopping the network thread", [&] {
    io_work_.reset();
    io_.stop();
    if (network_thread_.joinable()) network_thread_.join();
    network_running_.store(false);
  });
  shutdown_step("stopping the scan worker", [&] {
    scan_subscription_.close();
    if (scan_thread_.joinable()) scan_thread_.join();
    scan_subscription_ = kv::simulation::StreamSubscription{};
  });
  shutdown_step("stopping the recordings", [&] { stop_recording_services_(); });
  shutdown_step("destroying the pipeline", [&] {
    // What the layers above built over the services goes before them.
    if (hooks_.release_views) hooks_.release_views();
    release_editor_services_();
    io_state_for_workers_.store(nullptr);
    if (lua_io_bridge_) lua_io_bridge_->detach();
    scan_hub_ = nullptr;
    scan_handle_ = kv::simulation::SnapshotHandle{};  // the scan stream reads nothing from now
    ground_truth_hub_ = nullptr;
    pipeline_.reset();
    proxy_module_.reset();
  });
  shutdown_step("destroying the sensor registry", [&] { sensor_registry_.reset(); });
}

}  // namespace kv::editor
