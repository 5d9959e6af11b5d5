// Settings at exit and the teardown in its fixed order.

#include <exception>
#include <future>
#include <utility>

#include <asio/post.hpp>
#include <imgui.h>

#include "kv/core/logging.h"
#include "settings/gateway_settings_file.h"
#include "shell/editor_shell.h"

namespace kv::editor {
namespace {

// A teardown step that throws must not leave the threads after it running: each step is
// caught, logged, and the next one runs.
template <class F>
void step(const char* what, F&& body) {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    kv::core::logger()->error("shutdown: {} failed: {}", what, e.what());
  } catch (...) {
    kv::core::logger()->error("shutdown: {} failed", what);
  }
}

}  // namespace

template <class F>
void EditorShell::on_network_thread_(F&& fn) {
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

void EditorShell::save_settings_() {
  try {
    // Windowless, everything the window, the canvas and the panels would own comes from the
    // preferences as loaded, so a run without a window loses none of them.
    EditorPrefs p;
    p.theme_choice = ui::ThemeChoice::system;
    if (preferences_) {
      p.theme_choice = ui::parse_theme_choice(preferences_->get_string("theme").value_or(""));
    }
    // The user's scale without the monitor's; the loaded one while no GUI runs.
    p.ui_scale = prefs_.ui_scale;
    if (graphics_ && graphics_->gui_ready && ImGui::GetCurrentContext() != nullptr) {
      const float font_scale = ImGui::GetIO().FontGlobalScale;
      const float display = graphics_->display_scale;
      p.ui_scale = display > 0.0F ? font_scale / display : font_scale;
    }
    p.recording_next_path = recording_path_;
    // The workspace in use now is the one the next run restores.
    p.last_active_mode = pipeline_service_ ? pipeline_service_->mode() : prefs_.last_active_mode;
    p.window_x = prefs_.window_x;
    p.window_y = prefs_.window_y;
    p.window_width = prefs_.window_width;
    p.window_height = prefs_.window_height;
    p.window_maximized = prefs_.window_maximized;
    saved_canvas_view_prefs_(p);
    p.canvas_buffer_size = prefs_.canvas_buffer_size;
    // The camera, the frame history size and the colour filter from the canvas when it exists.
    // The measurement units are not filled and go back to their defaults.
    fill_canvas_prefs_(p);
    fill_scan_views_prefs_(p);  // Scan views, exports and step statistics
    fill_animation_prefs_(p);
    fill_curve_view_prefs_(p);  // Animation curve editor
    p.update_check_on_launch = prefs_.update_check_on_launch;
    p.update_dismissed_version = prefs_.update_dismissed_version;
    p.tools_last_obstacle = prefs_.tools_last_obstacle;
    p.tools_last_detection = prefs_.tools_last_detection;
    p.tools_last_atmosphere = prefs_.tools_last_atmosphere;
    p.tools_last_annotation = prefs_.tools_last_annotation;
    // Canvas tools: the remembered tools once the boot has loaded them.
    if (active_tool_) fill_tool_prefs_(p);
    save_editor_prefs(p);
  } catch (const std::exception& e) {
    kv::core::logger()->error("saving editor_prefs failed: {}", e.what());
  }
  step("saving the shell preferences", [&] {
    if (preferences_) preferences_->save();
  });
  // Gateway workspace: the endpoint, mode, window and options as the connection pane holds
  // them, so the next run offers the scanner the user last pointed at.
  step("saving the gateway settings", [&] {
    if (connection_vm_) save_gateway_settings(connection_vm_->to_settings());
  });
  step("saving the recent files", [&] {
    if (recent_files_) recent_files_->save();
  });
}

void EditorShell::shutdown_() {
  // Its threads post to the task queue: they stop before anything else goes.
  step("stopping the update check", [&] { update_controller_.reset(); });
  step("dropping the title and recent-files coordinators", [&] {
    identity_badge_connection_.disconnect();
    server_title_connection_.disconnect();
    window_title_.reset();
    recent_files_coordinator_.reset();
  });
  step("saving the panel layout", [&] { release_panels_(); });
  // No client connects while the rest comes down.
  step("stopping the listener", [&] {
    if (server_) on_network_thread_([this] { server_->tcp_server().stop(); });
  });
  step("stopping the pipeline", [&] {
    if (pipeline_ && pipeline_->running()) pipeline_->stop();
  });
  step("detaching the data source", [&] {
    if (pipeline_) pipeline_->detach_module();
  });
  step("stopping the live-link services", [&] { stop_live_link_services_(); });
  step("shutting the server down", [&] {
    // The server's teardown waits for the thread that runs io_; with none, io_ is stopped so
    // that it tears down here instead.
    if (server_ && !network_running_.load()) io_.stop();
    server_service_.reset();
    server_.reset();
  });
  step("stopping the network thread", [&] {
    io_work_.reset();
    io_.stop();
    if (network_thread_.joinable()) network_thread_.join();
    network_running_.store(false);
  });
  step("stopping the scan worker", [&] {
    scan_subscription_.close();
    if (scan_thread_.joinable()) scan_thread_.join();
    scan_subscription_ = kv::simulation::StreamSubscription{};
  });
  step("stopping the recordings", [&] { stop_recording_services_(); });
  step("destroying the pipeline", [&] {
    release_lua_row_slots_();  // Lua workbench
    release_editor_services_();
    io_state_for_workers_.store(nullptr);
    if (lua_io_bridge_) lua_io_bridge_->detach();
    scan_hub_ = nullptr;
    scan_handle_ = kv::simulation::SnapshotHandle{};  // the scan stream reads nothing from now
    ground_truth_hub_ = nullptr;
    pipeline_.reset();
    proxy_module_.reset();
  });
  step("destroying the sensor registry", [&] { sensor_registry_.reset(); });
  step("closing the window", [&] {
    taskbar_.reset();
    graphics_.reset();
  });
}

}  // namespace kv::editor
