// The Simulation view over the real profile library, profile service, document service and
// history and a real pipeline with its motor: which finished edit pushes which command, how the
// integer fields commit, the profile picker, the step count, and the motor's set point that
// bypasses the history.

#include "panels/sensor_inspector_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"
#include "ui/tests/panel_test_gui.h"
#include "panels/tests/simulation_panel_test_gui.h"
#include "services/document_service.h"
#include "services/profile_service.h"
#include "ui/theme_palette.h"
#include "widgets/value_drag.h"

namespace kv::editor {
namespace {

using kv::devices::DeviceProfile;
using kv::editor::testing::PanelTestGui;

class EmptyRoom final : public kv::simulation::ISceneProvider {
 public:
  kv::simulation::Scene& scene() override { return scene_; }

 private:
  kv::simulation::Scene scene_;
};

std::vector<DeviceProfile> builtin_list() {
  return {kv::devices::profile::builtin_msr1a(), kv::devices::profile::builtin_msr3a(),
          kv::devices::profile::builtin_mwr4c_xt()};
}

// A headless GUI over the real services; nothing steps the pipeline's motor (no module is
// attached), so what the panel shows depends on the test alone.
class SensorInspectorTest : public ::testing::Test {
 protected:
  explicit SensorInspectorTest(std::vector<DeviceProfile> library = builtin_list())
      : work_(asio::make_work_guard(io_)),
        library_(std::move(library)),
        scene_provider_(registry_),
        profiles_(&library_, kv::devices::profile::builtin_msr1a()) {
    ui::active_palette = &ui::light_palette();
    drags_.warp = [](SDL_Window*, int, int) {};
    io_thread_ = std::thread([this] { io_.run(); });
    kv::runtime::Pipeline::Config config(io_);
    config.scene = &room_;
    config.profile = profiles_.profile();
    config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    pipeline_ = std::make_unique<kv::runtime::Pipeline>(std::move(config));
    pipeline_service_ = std::make_unique<PipelineServiceImpl>(
        *pipeline_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        std::vector<kv::runtime::ModeId>{kv::runtime::ModeId::Simulation});
    kv::scene::register_builtin_properties(properties_);
    document_ = std::make_unique<DocumentServiceImpl>(registry_, history_, record_, scene_provider_,
                                                      properties_, &library_);
    context_ = std::make_unique<SimulationPanelContext>(
        SimulationPanelContext{profiles_, *pipeline_service_, *document_, drags_});
    plot_window_.emplace(*pipeline_service_);
    plot_window_->toggle = [this] { plot_window_->open = !plot_window_->open; };
    gui_.set_body([this] { draw_sensor_inspector(*context_, *plot_window_); });
    gui_.frame();
  }
  ~SensorInspectorTest() override {
    document_.reset();
    pipeline_service_.reset();
    pipeline_.reset();
    work_.reset();
    io_.stop();
    io_thread_.join();
  }

  const DeviceProfile& profile() const { return profiles_.profile(); }
  std::size_t depth() const { return history_.undo_depth(); }

  // Clicks into the integer field labelled `label` (its text box lies left of the label),
  // selects its text, types `text` and leaves the field by `finish`.
  void retype_int(const char* label, const std::string& text, const std::function<void()>& finish) {
    gui_.rest_pointer();
    const auto at = gui_.find(label);
    ASSERT_TRUE(at.has_value()) << label;
    gui_.click_at(ImVec2(at->x - 90.0F, at->y));
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[static_cast<int>(GuiKey::LeftCtrl)] = true;
    io.KeysDown[static_cast<int>(GuiKey::A)] = true;
    gui_.frame();
    io.KeysDown[static_cast<int>(GuiKey::A)] = false;
    io.KeysDown[static_cast<int>(GuiKey::LeftCtrl)] = false;
    io.KeyCtrl = false;
    gui_.frame();
    gui_.type(text);
    finish();
    gui_.frames(2);
  }
  void enter() { gui_.press(GuiKey::Enter); }

  // A drag's label is drawn in two passes split where its fill ends, so a test looks for the
  // part of it that lies past the fill ("axis (mrad)" is the fast axis', drawn first; "- (mm)" the
  // accuracy's).
  void drag(const char* label, float dx, float back) {
    ASSERT_TRUE(testing::drag_value_drag(gui_, label, dx, back, [] {})) << label;
  }
  void type_into_drag(const char* label, const std::string& text) {
    ASSERT_TRUE(testing::type_into_value_drag(gui_, label, text)) << label;
  }

  // Opens the combo showing `current` and clicks the entry `entry` (its `occurrence`-th
  // drawing: the current entry is also the preview).
  void choose(const std::string& current, const std::string& entry, int occurrence) {
    gui_.rest_pointer();
    ASSERT_TRUE(gui_.click(current)) << current;
    gui_.frames(2);
    ASSERT_TRUE(gui_.click(entry, occurrence)) << entry;
    gui_.rest_pointer();
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
  EmptyRoom room_;
  kv::devices::profile::ProfileLibrary library_;
  ecs::Registry registry_;
  scene::CommandHistory history_;
  scene::ProjectDocument record_;
  scene::EcsSceneProvider scene_provider_;
  animation::PropertyRegistry properties_;
  ProfileServiceImpl profiles_;
  ValueDragContext drags_;
  std::unique_ptr<kv::runtime::Pipeline> pipeline_;
  std::unique_ptr<PipelineServiceImpl> pipeline_service_;
  std::unique_ptr<DocumentServiceImpl> document_;
  std::unique_ptr<SimulationPanelContext> context_;
  std::optional<MotorPlotWindowState> plot_window_;
  PanelTestGui gui_;
};

TEST_F(SensorInspectorTest, ShowsTheThreeSectionsAndTheProfile) {
  for (const char* text :
       {"MOTOR", "Motor control", "Open PID graph", "SENSOR", "Profile", "MSR-1A", "Measurement",
        "First step", "Steps:", "Scan RPM", "Beam opening (1/e\xC2\xB2, mrad)", "PHYSICS", "unces",
        "Min return intensity"}) {
    EXPECT_TRUE(gui_.shows(text)) << text;
  }
}

using testing::line_with;

TEST_F(SensorInspectorTest, TypedIntegersApplyWhenLeftByEnterTabOrAClickElsewhere) {
  const struct {
    const char* how;
    const char* typed;
    std::uint16_t rpm;
  } cases[] = {{"enter", "1200", 1200}, {"tab", "1300", 1300}, {"click", "1400", 1400}};
  for (const auto& c : cases) {
    const std::size_t before = depth();
    retype_int("Scan RPM", c.typed, [&] {
      const std::string how = c.how;
      if (how == "enter") {
        enter();
      } else if (how == "tab") {
        gui_.press(GuiKey::Tab);
      } else {
        const auto label = gui_.find("Measurement");
        ASSERT_TRUE(label.has_value());
        gui_.click_at(*label);
      }
    });
    EXPECT_EQ(profile().timing.scan_rpm, c.rpm) << c.how;
    EXPECT_EQ(depth(), before + 1) << c.how;
    EXPECT_EQ(history_.undo_label(), "Set scan RPM") << c.how;
  }
}

// Each finished edit and the command it pushes, or none. Runs in order on one profile.
TEST_F(SensorInspectorTest, FinishedEditsPushTheirCommandOrNone) {
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* command;  // null: no command
    std::function<bool(const DeviceProfile&)> holds;
  };
  const auto same_rpm = [this] { return std::to_string(profile().timing.scan_rpm); };
  const auto same_min = [this] { return std::to_string(profile().range.min_mm); };
  // A digit typed and taken back: the field was edited, its value is what it was.
  const auto edit_back = [this] {
    gui_.press(GuiKey::Backspace);
    enter();
  };
  const std::vector<Case> cases = {
      {"rpm above the field", [&] { retype_int("Scan RPM", "70000", [&] { enter(); }); },
       "Set scan RPM", [](const DeviceProfile& p) { return p.timing.scan_rpm == 65535; }},
      {"rpm below zero", [&] { retype_int("Scan RPM", "-5", [&] { enter(); }); }, "Set scan RPM",
       [](const DeviceProfile& p) { return p.timing.scan_rpm == 0; }},
      {"rpm edited back", [&] { retype_int("Scan RPM", same_rpm() + "9", edit_back); }, nullptr,
       nullptr},
      {"range edited back", [&] { retype_int("Min range (mm)", same_min() + "9", edit_back); },
       "Set range", nullptr},
      {"detection max", [&] { retype_int("Detection max (mm)", "70000", [&] { enter(); }); },
       "Set range", [](const DeviceProfile& p) { return p.range.detection_max_mm == 65535; }},
      {"first step above the last", [&] { retype_int("First step", "2000", [&] { enter(); }); },
       "Set step range",
       [](const DeviceProfile& p) {
         return p.geometry.first_step == 2000 && p.geometry.last_step < 2000;
       }},
      {"angular resolution dragged back", [&] { drag("Angular resolution", 40.0F, 40.0F); },
       nullptr, nullptr},
      {"fast axis dragged back", [&] { drag("axis (mrad)", 40.0F, 40.0F); }, nullptr, nullptr},
      {"accuracy dragged back", [&] { drag("- (mm)", 40.0F, 40.0F); }, "Set accuracy", nullptr},
      {"reflectivity dragged back", [&] { drag("Reflectivity threshold", 40.0F, 40.0F); },
       "Set reflectivity threshold", nullptr},
      {"modulation dragged back", [&] { drag("Modulation (MHz)", 40.0F, 40.0F); }, "Set modulation",
       nullptr},
      {"max bounces typed 2.6", [&] { type_into_drag("unces", "2.6"); }, "Set max bounces",
       [](const DeviceProfile& p) { return p.multipath.max_bounces == 3; }},
      {"max bounces typed unchanged", [&] { type_into_drag("unces", "3"); }, nullptr, nullptr},
      {"slow axis typed", [&] { type_into_drag("Slow axis (mrad)", "4.5"); },
       "Set slow-axis divergence",
       [](const DeviceProfile& p) {
         return std::fabs(p.beam.slow_divergence_mrad - 4.5F) < 1e-4F;
       }},
      {"intensity", [&] { ASSERT_TRUE(gui_.click("Intensity")); }, "Toggle intensity",
       [](const DeviceProfile& p) { return !p.capabilities.intensity; }},
      {"multipath", [&] { ASSERT_TRUE(gui_.click("Enabled", 0)); }, "Toggle multipath",
       [](const DeviceProfile& p) { return !p.multipath.enabled; }},
      {"crosstalk", [&] { ASSERT_TRUE(gui_.click("Enabled", 1)); }, "Toggle crosstalk",
       [](const DeviceProfile& p) { return !p.crosstalk.enabled; }},
      {"measurement", [&] { choose("TDC", "ADC", 0); }, "Set measurement principle",
       [](const DeviceProfile& p) {
         return p.measurement.principle == kv::devices::MeasurementPrinciple::adc;
       }},
      {"measurement unchanged", [&] { choose("ADC", "ADC", 1); }, nullptr, nullptr},
  };
  // The built-in profile has intensity, multipath and crosstalk on and measures by TDC.
  ASSERT_TRUE(profile().capabilities.intensity);
  ASSERT_TRUE(profile().multipath.enabled);
  ASSERT_TRUE(profile().crosstalk.enabled);
  ASSERT_EQ(profile().measurement.principle, kv::devices::MeasurementPrinciple::tdc);
  for (const auto& c : cases) {
    const std::size_t before = depth();
    c.act();
    gui_.frames(2);
    if (c.command == nullptr) {
      EXPECT_EQ(depth(), before) << c.name;
    } else {
      EXPECT_EQ(depth(), before + 1) << c.name;
      EXPECT_EQ(history_.undo_label(), c.command) << c.name;
    }
    if (c.holds) {
      EXPECT_TRUE(c.holds(profile())) << c.name;
    }
  }
  // The first step above the last was applied as entered.
  EXPECT_NE(line_with(gui_.text(), "Steps:").find(" 0"), std::string::npos) << gui_.text();
}

TEST_F(SensorInspectorTest, ADragPushesOneCommandOnReleaseWithTheReleasedValue) {
  const float before = profile().geometry.angular_resolution_deg;
  const std::size_t start = depth();
  const auto at = gui_.find("Angular resolution");
  ASSERT_TRUE(at.has_value());
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = *at;
  gui_.frame();
  io.MouseDown[0] = true;
  gui_.frame();
  for (int i = 0; i < 6; ++i) {
    io.MousePos.x += 10.0F;
    gui_.frame();
    EXPECT_EQ(depth(), start) << "while held, step " << i;
    EXPECT_EQ(profile().geometry.angular_resolution_deg, before) << "while held, step " << i;
  }
  io.MouseDown[0] = false;
  gui_.frame();
  gui_.frames(2);
  EXPECT_EQ(depth(), start + 1);
  EXPECT_EQ(history_.undo_label(), "Set angular resolution");
  const float released = profile().geometry.angular_resolution_deg;
  EXPECT_GT(released, before);
  document_->undo();
  EXPECT_EQ(profile().geometry.angular_resolution_deg, before);
}

TEST_F(SensorInspectorTest, StepCountFollowsTheRange) {
  const struct {
    std::uint16_t first;
    std::uint16_t last;
    const char* shown;
  } cases[] = {{0, 1080, "1081"}, {100, 99, "0"}, {0, 65535, "65536"}, {7, 7, "1"}};
  for (const auto& c : cases) {
    DeviceProfile p = profile();
    p.geometry.first_step = c.first;
    p.geometry.last_step = c.last;
    (void)profiles_.set_profile(p);
    gui_.frame();
    const std::string line = line_with(gui_.text(), "Steps:");
    EXPECT_EQ(line.substr(line.find_last_of(' ') + 1), c.shown) << line;
  }
}

TEST_F(SensorInspectorTest, SwitchingProfileUndoesWholeAndChoosingTheCurrentDoesNothing) {
  DeviceProfile edited = profile();
  edited.beam.fast_divergence_mrad = 42.0F;
  edited.timing.scan_rpm = 1111;
  (void)profiles_.set_profile(edited);
  gui_.frame();

  choose("MSR-1A", "MSR-1A", 1);
  EXPECT_EQ(depth(), 0U);

  choose("MSR-1A", "MSR-3A", 0);
  ASSERT_EQ(depth(), 1U);
  EXPECT_EQ(history_.undo_label(), "Switch profile");
  EXPECT_EQ(profile().identity.model, "MSR-3A");
  gui_.frame();
  EXPECT_TRUE(gui_.shows("MSR-3A"));

  document_->undo();
  EXPECT_EQ(profile(), edited);
  EXPECT_EQ(history_.redo_label(), "Switch profile");
}

// The project file keeps the model by the sensor's name for it: the switch names the new model on
// the sensor that is served (the lowest id), and its undo takes both back at once.
TEST_F(SensorInspectorTest, SwitchingProfileNamesTheModelOnTheServedSensorInTheSameStep) {
  const auto sensor = [&](float x) {
    const auto e = registry_.create();
    registry_.emplace_or_replace(e, scene::Transform2D{x, 0.0F, 0.0F, 1.0F, 1.0F});
    registry_.emplace_or_replace(e, scene::LidarSensor{"MSR-1A", {}, {}});
    return e;
  };
  const auto served = sensor(0.0F);
  const auto other = sensor(2.0F);
  const auto models = [&] {
    return std::vector<std::string>{profile().identity.model,
                                    registry_.get<scene::LidarSensor>(served).device_profile,
                                    registry_.get<scene::LidarSensor>(other).device_profile};
  };
  using Models = std::vector<std::string>;

  choose("MSR-1A", "MSR-3A", 0);
  ASSERT_EQ(depth(), 1U);
  EXPECT_EQ(history_.undo_label(), "Switch profile");
  EXPECT_EQ(models(), (Models{"MSR-3A", "MSR-3A", "MSR-1A"}));
  document_->undo();
  EXPECT_EQ(models(), (Models{"MSR-1A", "MSR-1A", "MSR-1A"}));
  document_->redo();
  EXPECT_EQ(models(), (Models{"MSR-3A", "MSR-3A", "MSR-1A"}));
}

TEST_F(SensorInspectorTest, AModelOutsideTheLibraryShowsTheFirstNameAsCurrent) {
  DeviceProfile custom = profile();
  custom.identity.model = "Bench-Rig";
  (void)profiles_.set_profile(custom);
  gui_.frame();
  const std::vector<std::string> names = library_.listed_model_names();
  ASSERT_GE(names.size(), 2U);
  EXPECT_TRUE(gui_.shows(names[0]));
  // The first entry counts as current: choosing it does nothing; another one switches.
  choose(names[0], names[0], 1);
  EXPECT_EQ(depth(), 0U);
  EXPECT_EQ(profile().identity.model, "Bench-Rig");
  choose(names[0], names[1], 0);
  EXPECT_EQ(depth(), 1U);
  EXPECT_EQ(profile().identity.model, names[1]);
}

class EmptyLibrarySensorInspectorTest : public SensorInspectorTest {
 protected:
  EmptyLibrarySensorInspectorTest() : SensorInspectorTest({}) {}
};

TEST_F(EmptyLibrarySensorInspectorTest, ThePickerShowsUnknownAndOffersNothing) {
  EXPECT_TRUE(gui_.shows("<unknown>"));
  ASSERT_TRUE(gui_.click("<unknown>"));
  gui_.frames(2);
  EXPECT_FALSE(gui_.shows("MSR-1A"));
  gui_.rest_pointer();
  EXPECT_EQ(depth(), 0U);
}

// The motor's set point is the profile's scan speed, written at once and not undoable; the
// Sensor section's field edits the same speed as one undo step.
TEST_F(SensorInspectorTest, MotorSetPointBypassesTheHistoryAndScanRpmDoesNot) {
  type_into_drag("Setpoint (RPM)", "900");
  gui_.frame();
  EXPECT_EQ(profile().timing.scan_rpm, 900);
  EXPECT_EQ(depth(), 0U);
  EXPECT_EQ(pipeline_->motor().snapshot().setpoint_rpm, 900.0F);

  retype_int("Scan RPM", "1000", [&] { enter(); });
  gui_.frame();
  EXPECT_EQ(profile().timing.scan_rpm, 1000);
  EXPECT_EQ(depth(), 1U);
  EXPECT_EQ(history_.undo_label(), "Set scan RPM");
  EXPECT_EQ(pipeline_->motor().snapshot().setpoint_rpm, 1000.0F);
}

// With every profile put into the pipeline before it becomes the active one, as the editor wires
// the service: an edit the pipeline refuses leaves the view, the motor's set point and the
// served profile as they were, whichever field it came from. First step 1080 is taken (msr1a's
// last step is 1080); Last step 0 below it is not, so the view counts the one step served.
TEST_F(SensorInspectorTest, ARefusedEditLeavesTheViewAndTheMotorWithTheServedProfile) {
  profiles_.set_installer(
      [this](const DeviceProfile& p) { return pipeline_->set_device_profile(p); });
  const auto shown_value = [&](const char* label) {
    gui_.frame();
    const std::string line = line_with(gui_.text(), label);
    return line.substr(0, line.find(label));
  };
  const auto steps_shown = [&] {
    gui_.frame();
    const std::string line = line_with(gui_.text(), "Steps:");
    return line.substr(line.find_last_of(' ') + 1);
  };
  ASSERT_EQ(profile().timing.scan_rpm, 2400);

  type_into_drag("Setpoint (RPM)", "0");
  EXPECT_EQ(profile().timing.scan_rpm, 2400);
  EXPECT_EQ(pipeline_->motor().snapshot().setpoint_rpm, 2400.0F);

  retype_int("Scan RPM", "0", [&] { enter(); });
  EXPECT_EQ(profile().timing.scan_rpm, 2400);
  EXPECT_NE(shown_value("Scan RPM").find("2400"), std::string::npos) << shown_value("Scan RPM");
  EXPECT_EQ(pipeline_->motor().snapshot().setpoint_rpm, 2400.0F);
  EXPECT_EQ(pipeline_->profile().timing.scan_rpm, 2400);

  retype_int("First step", "1080", [&] { enter(); });
  ASSERT_EQ(profile().geometry.first_step, 1080);
  retype_int("Last step", "0", [&] { enter(); });
  EXPECT_EQ(profile().geometry.last_step, 1080);
  EXPECT_EQ(pipeline_->profile().geometry.last_step, 1080);
  EXPECT_EQ(steps_shown(), "1");
  EXPECT_NE(shown_value("Last step").find("1080"), std::string::npos) << shown_value("Last step");
}

TEST_F(SensorInspectorTest, ThePidGraphButtonFlipsTheWindowsFlag) {
  ASSERT_TRUE(gui_.click("Open PID graph"));
  EXPECT_TRUE(plot_window_->open);
  gui_.rest_pointer();
  EXPECT_TRUE(gui_.shows("Close PID graph"));
  ASSERT_TRUE(gui_.click("Close PID graph"));
  EXPECT_FALSE(plot_window_->open);
}

}  // namespace
}  // namespace kv::editor
