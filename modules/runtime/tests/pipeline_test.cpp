/*
 * Drives a whole Pipeline through its public calls and watches the results where users of it
 * would: in the device's replies, the stream hub, the output hub, the motor and the ray caster's
 * parameters. Attaching a module, or setting a recording, which attaches replay, creates the
 * device once; later switches change what feeds it. Scans flow from the active module to streaming
 * clients unfiltered and through the transform stage to the output hub. Most tests never call
 * start(), so the state they compare stands still; those that do start it poll with a deadline.
 */
#include "kv/runtime/pipeline.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/gateway_parse.h"
#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/simulation/scene.h"
#include "kv/transformers/clamp_range_transformer.h"
#include "replay_test_support.h"

namespace kv::runtime {
namespace {

using kv::replay::testing::CollectingSink;
using kv::replay::testing::example_recording;
using kv::replay::testing::make_recording;

// A closed square of 10 by 10 units around the origin, so a ray cast from inside it meets a wall
// in every direction. The pipeline is given a pointer to this object, so it has to outlive the
// pipeline.
class RoomScene final : public kv::simulation::ISceneProvider {
 public:
  RoomScene() {
    using Segment = kv::simulation::Scene::Segment;
    std::vector<Segment> walls;
    const float h = 5.0f;
    const kv::core::Vec2 corners[] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    // The modulo closes the outline: the last wall runs from corner 3 back to corner 0.
    for (int i = 0; i < 4; ++i) {
      Segment s;
      s.a = corners[i];
      s.b = corners[(i + 1) % 4];
      walls.push_back(s);
    }
    scene_.update_geometry(std::move(walls), {});
  }
  kv::simulation::Scene& scene() override { return scene_; }

 private:
  kv::simulation::Scene scene_;
};

// The identity a VV reply carries, read back the way a client reads it.
kv::devices::GatewayIdentity vv_identity(kv::devices::ZevaDevice& device, std::uint64_t session) {
  const auto bytes = device.on_frame(session, "VV\n");
  std::vector<std::string> data;
  std::string text(bytes.begin(), bytes.end());
  std::size_t start = 0;
  int line = 0;
  // Each turn takes the text up to the next newline, so a tail without one is left out.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string l = text.substr(start, end - start);
    // The first two lines are the echo and the status, and the empty line ends the reply. A data
    // line that fails its check is dropped, which shows up later as a missing identity field.
    if (line++ >= 2 && !l.empty()) {
      if (auto payload = kv::devices::zeva::check_data_line(l, true)) data.push_back(*payload);
    }
  }
  return kv::devices::parse_identity(kv::devices::zeva::parse_info_fields(data));
}

// Gives each test a pipeline with the built-in profile and no module attached. Nothing is started
// here, so a test can arrange modules, recordings and chains first.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pipeline::Config config(io_);
    config.scene = &scene_;
    config.profile = kv::devices::profile::builtin_msr1a();
    config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    pipeline_ = std::make_unique<Pipeline>(std::move(config));
  }
  // The pipeline goes first, while the scene it points to and the thread running its io_context
  // still exist.
  void TearDown() override { pipeline_.reset(); }

  // The declaration order matters: io_ refers into io_thread_ and would bind to an unbuilt object
  // if it came first.
  kv::replay::testing::IoThread io_thread_;
  asio::io_context& io_ = io_thread_.io;
  RoomScene scene_;
  std::unique_ptr<Pipeline> pipeline_;
};

TEST_F(PipelineTest, DeviceAppearsAtTheFirstAttachAndStaysAcrossSwitches) {
  EXPECT_EQ(pipeline_->device(), nullptr);
  EXPECT_EQ(pipeline_->active_module(), nullptr);
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  const auto device = pipeline_->device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->simulation_module());
  EXPECT_EQ(pipeline_->replay_controller(), nullptr);

  auto sink = std::make_shared<CollectingSink>();
  // The session is opened once, under the simulation, and is not opened again below. Finding its
  // sink after each switch shows that the hub carries sessions over a change of module.
  device->on_session_opened(7, sink);
  const auto builtin = kv::devices::profile::builtin_msr1a();
  EXPECT_EQ(vv_identity(*device, 7).serial, builtin.identity.serial);

  // No attach call is needed here: setting a recording while the simulation is active switches the
  // pipeline to replay.
  ASSERT_TRUE(pipeline_->set_recording(example_recording()).ok());
  EXPECT_EQ(pipeline_->device(), device);
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->replay_module());
  ASSERT_NE(pipeline_->replay_controller(), nullptr);
  EXPECT_TRUE(device->stream_hub()->has_sink(7));
  // The comparison covers the whole struct, so the fields left at their defaults count too: no
  // vendor or product from the built-in profile may leak into the reply during replay.
  kv::devices::GatewayIdentity recorded;
  recorded.firmware = "1.0.0";
  recorded.protocol = "ZEVA 2.0";
  recorded.serial = "KVX1A000001";
  EXPECT_EQ(vv_identity(*device, 7), recorded);
  EXPECT_EQ(pipeline_->profile().geometry.last_step, 2);

  pipeline_->detach_module();
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  EXPECT_EQ(pipeline_->device(), device);
  EXPECT_TRUE(device->stream_hub()->has_sink(7));
  EXPECT_EQ(vv_identity(*device, 7).serial, builtin.identity.serial);
  EXPECT_FALSE(sink->closed);
}

// The simulated rotor and a replayed motor speed share one motor object. Replay puts it in
// external mode with the recording's speed, and the next simulation attach has to bring back the
// earlier internal state.
TEST_F(PipelineTest, SimulatedMotorIsRestoredAfterATripThroughReplay) {
  auto& motor = pipeline_->motor();
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  const float nominal = kv::devices::profile::builtin_msr1a().timing.scan_rpm;
  EXPECT_EQ(motor.snapshot().setpoint_rpm, nominal);
  EXPECT_EQ(motor.snapshot().rpm, nominal);
  // The rotor begins in balance: the drive equals the damping loss at nominal speed, so it has no
  // run-up to make.
  EXPECT_FLOAT_EQ(motor.snapshot().output, nominal * motor.snapshot().damping);
  // 777 differs from the profile's speed, so a restore that merely reloaded the profile would be
  // noticed.
  motor.set_setpoint_rpm(777.0f);
  const auto before = motor.snapshot();

  auto recording = make_recording(5, 50);
  recording->motor_speed = 1200;
  ASSERT_TRUE(pipeline_->set_recording(recording).ok());
  EXPECT_EQ(motor.mode(), kv::simulation::MotorMode::external);
  EXPECT_EQ(motor.snapshot().setpoint_rpm, 1200.0f);

  pipeline_->detach_module();
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  EXPECT_EQ(motor.mode(), kv::simulation::MotorMode::internal);
  EXPECT_EQ(motor.snapshot().setpoint_rpm, 777.0f);
  EXPECT_EQ(motor.snapshot().rpm, before.rpm);
  EXPECT_EQ(motor.snapshot().kp, before.kp);
}

TEST_F(PipelineTest, AnotherScanSpeedBecomesTheSimulatedRotorsSetPointAndKeepsItsState) {
  auto& motor = pipeline_->motor();
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  // Gains and a kick move the motor away from what the profile alone would give, so state that was
  // rebuilt instead of kept stands out in the comparisons below.
  motor.set_gains(0.5f, 0.25f, 0.0f);
  motor.kick(100.0f);
  const auto before = motor.snapshot();

  // scan_rpm is a key that forces a re-attach, yet the motor survives it: the set point moves to
  // 600 while speed and gains stay.
  auto slow = pipeline_->profile();
  slow.timing.scan_rpm = 600;
  ASSERT_TRUE(pipeline_->set_device_profile(slow).ok());
  auto after = motor.snapshot();
  EXPECT_EQ(after.setpoint_rpm, 600.0f);
  EXPECT_EQ(after.rpm, before.rpm);  // the rotor carries on from where it was
  EXPECT_EQ(after.kp, 0.5f);
  EXPECT_EQ(after.ki, 0.25f);

  // Another timing key alone leaves the set point the user gave.
  motor.set_setpoint_rpm(650.0f);
  auto cycle = slow;
  cycle.timing.scan_cycle = std::chrono::milliseconds{100};
  ASSERT_TRUE(pipeline_->set_device_profile(cycle).ok());
  EXPECT_EQ(motor.snapshot().setpoint_rpm, 650.0f);

  // Back at the old speed, as an undo of the edit gives it.
  auto back = cycle;
  // The new profile is compared with the previous profile, not with the motor. The speed goes from
  // 600 to the old value, so it counts as a change and replaces the user's 650.
  back.timing.scan_rpm = before.setpoint_rpm;
  ASSERT_TRUE(pipeline_->set_device_profile(back).ok());
  EXPECT_EQ(motor.snapshot().setpoint_rpm, before.setpoint_rpm);
}

// Walks through the outcomes of a profile change: a key in neither group is ignored, a parameter
// key is updated in place, a geometry key re-attaches the module, and an invalid profile is
// refused.
TEST_F(PipelineTest, ProfileChangesReattachUpdateOrAreIgnoredByKeyGroup) {
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  const auto device = pipeline_->device();
  // A stream lives in the hub it was given to: a re-attach makes a new hub without it. (The
  // hub's address cannot tell: a new hub may be built where the old one was.)
  device->on_session_opened(5, std::make_shared<CollectingSink>());
  kv::devices::StreamRequest request;
  request.echo_prefix = "MD0000000001";
  ASSERT_TRUE(device->stream_hub()->subscribe(5, request));
  // Asks the device for its hub on each call, so after a re-attach it looks into the new hub.
  const auto same_hub = [&] { return device->stream_hub()->subscription(5).has_value(); };
  const auto base = pipeline_->profile();

  auto port_only = base;
  port_only.network.default_port = 1234;
  ASSERT_TRUE(pipeline_->set_device_profile(port_only).ok());
  // The call succeeds but the edit is not stored: the profile still has its old port.
  EXPECT_EQ(pipeline_->profile(), base);

  auto wavelength = base;
  wavelength.beam.wavelength_nm = 850.0f;
  ASSERT_TRUE(pipeline_->set_device_profile(wavelength).ok());
  EXPECT_TRUE(same_hub());  // updated in place, not re-attached
  EXPECT_EQ(device->profile().beam.wavelength_nm, 850.0f);
  EXPECT_EQ(pipeline_->simulation_module().raycast_params()->beam.wavelength_nm, 850.0f);

  auto rpm = wavelength;
  // scan_rpm is in both key groups, and here the re-attach wins over the update in place.
  rpm.timing.scan_rpm = static_cast<std::uint16_t>(base.timing.scan_rpm + 60);
  ASSERT_TRUE(pipeline_->set_device_profile(rpm).ok());
  EXPECT_FALSE(same_hub());  // re-attached: a new stream hub
  EXPECT_EQ(device->profile().timing.scan_rpm, rpm.timing.scan_rpm);
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->simulation_module());

  // Validation comes before any change, so the last accepted profile remains in force after the
  // error.
  auto invalid = rpm;
  invalid.timing.scan_rpm = 0;
  const auto result = pipeline_->set_device_profile(invalid);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, 1);
  EXPECT_EQ(result.error().message, "timing.scan_rpm must be > 0");
  EXPECT_EQ(pipeline_->profile(), rpm);
}

// The scene's sensor that the simulation casts from changes while it runs: its id is left out of
// crosstalk, its own scan plane replaces the previous sensor's and a sensor without one has the
// profile's; a module attached later starts from the same values.
TEST_F(PipelineTest, ANewPrimarySensorReachesTheRayCasterNowAndAtTheNextAttach) {
  // The profile gets its own tilt and phase, different from those of the sensors below, so each
  // expected value shows which source it came from.
  auto profile = kv::devices::profile::builtin_msr1a();
  profile.beam.wobble_alpha_deg = 0.25f;
  profile.beam.wobble_phase_deg = 10.0f;
  ASSERT_TRUE(pipeline_->set_device_profile(profile).ok());
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  const auto& simulation = pipeline_->simulation_module();
  struct Expected {
    std::int64_t self;
    float tilt;
    float phase;
  };
  // A failed ASSERT inside the lambda leaves just the lambda, so the later steps still run; the
  // step text tells which one failed.
  const auto expect = [&](const Expected& e, const char* step) {
    const auto params = simulation.raycast_params();
    ASSERT_TRUE(params.has_value()) << step;
    EXPECT_EQ(params->self_entity, e.self) << step;
    EXPECT_EQ(params->beam.wobble_alpha_deg, e.tilt) << step;
    EXPECT_EQ(params->beam.wobble_phase_deg, e.phase) << step;
  };
  expect({-1, 0.25f, 10.0f}, "no sensor");

  pipeline_->set_primary_sensor(7, 1.5f, 30.0f);
  expect({7, 1.5f, 30.0f}, "sensor 7 with its own scan plane");
  // Tilt and phase fall back separately, and to the profile instead of the previous sensor: the
  // tilt returns to 0.25, not to sensor 7's 1.5, while the phase takes the given 45.
  pipeline_->set_primary_sensor(9, std::nullopt, 45.0f);
  expect({9, 0.25f, 45.0f}, "sensor 9 with a phase only");
  pipeline_->set_primary_sensor(kNoEntity, std::nullopt, std::nullopt);
  expect({-1, 0.25f, 10.0f}, "no sensor again");

  // The sensor is set before the detach and must outlast it. The next attach combines its tilt of
  // 2 with the profile's phase of 10.
  pipeline_->set_primary_sensor(4, 2.0f, std::nullopt);
  pipeline_->detach_module();
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  expect({4, 2.0f, 10.0f}, "attached again");
}

TEST_F(PipelineTest, ReplayKeepsTheRecordingsGeometryWhenTheProfileChanges) {
  // While replay is active the recording decides the geometry and identity. A new device profile
  // is accepted, but the effective profile keeps last step 2 and the recorded serial.
  ASSERT_TRUE(pipeline_->set_recording(example_recording()).ok());
  auto other = kv::devices::profile::builtin_msr1a();
  ASSERT_TRUE(pipeline_->set_device_profile(other).ok());
  EXPECT_EQ(pipeline_->active_module(), &pipeline_->replay_module());
  EXPECT_EQ(pipeline_->profile().geometry.last_step, 2);
  EXPECT_EQ(pipeline_->device()->profile().identity.serial, "KVX1A000001");
}

TEST_F(PipelineTest, ModuleErrorsAreReturnedWordForWordAndChangeNothing) {
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  // A null pointer and a recording without frames take the same error path. Both entries are
  // spelled as pointers to const because the braced list needs a single element type.
  for (const auto& recording :
       {std::shared_ptr<const kv::replay::LwrRecording>{},
        std::shared_ptr<const kv::replay::LwrRecording>(make_recording(0, 25))}) {
    const auto result = pipeline_->set_recording(recording);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, 1);
    EXPECT_EQ(result.error().message, "empty or null LWR recording");
    EXPECT_EQ(pipeline_->active_module(), &pipeline_->simulation_module());
  }

  // Both recordings above were refused, so the replay module still has none and its attach fails.
  // After the detach there is no module to fall back on, which leaves the active module null.
  pipeline_->detach_module();
  const auto result = pipeline_->attach_module(pipeline_->replay_module());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, 1);
  EXPECT_EQ(result.error().message,
            "ReplayModule::on_attach: no recording set (call set_recording first)");
  EXPECT_EQ(pipeline_->active_module(), nullptr);
}

// Values reported by a real sensor are laid over the base profile and not written into it, so
// passing null later brings back the exact base.
TEST_F(PipelineTest, RealSensorOverridesShapeTheEffectiveProfile) {
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  const auto base = pipeline_->profile();

  kv::devices::GatewayGeometry geometry;
  geometry.start_step = 10;
  geometry.end_step = 1000;
  geometry.front_step = 500;
  geometry.total_steps = 1440;
  // The angular resolution is derived from the step total: 360 / 1440 = 0.25 degrees.
  pipeline_->on_geometry(&geometry);
  auto p = pipeline_->profile();
  EXPECT_EQ(p.geometry.first_step, 10);
  EXPECT_EQ(p.geometry.last_step, 1000);
  EXPECT_EQ(p.geometry.front_step, 500);
  EXPECT_FLOAT_EQ(p.geometry.angular_resolution_deg, 0.25f);
  EXPECT_EQ(pipeline_->device()->geometry_override(), geometry);

  // A total of zero cannot be divided by, so the resolution falls back to the base profile's.
  geometry.total_steps = 0;
  pipeline_->on_geometry(&geometry);
  EXPECT_EQ(pipeline_->profile().geometry.angular_resolution_deg,
            base.geometry.angular_resolution_deg);

  // Empty fields do not override: the vendor is left unset here and keeps the base value, and
  // model has no counterpart in the reported identity.
  kv::devices::GatewayIdentity identity;
  identity.product = "Real";
  identity.serial = "R-1";
  pipeline_->on_identity(&identity);
  p = pipeline_->profile();
  EXPECT_EQ(p.identity.vendor, base.identity.vendor);
  EXPECT_EQ(p.identity.product, "Real");
  EXPECT_EQ(p.identity.serial, "R-1");
  EXPECT_EQ(p.identity.model, base.identity.model);

  pipeline_->on_geometry(nullptr);
  pipeline_->on_identity(nullptr);
  EXPECT_EQ(pipeline_->profile(), base);
  EXPECT_EQ(pipeline_->device()->geometry_override(), std::nullopt);
}

TEST_F(PipelineTest, RealSensorGeometryThatDoesNotFitTheProfileIsIgnored) {
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  const auto base = pipeline_->profile();
  // The starting point is valid: front step 500 lies within 10 to 1000. Each case below spoils a
  // single field, so that field must be the reason for the refusal.
  const kv::devices::GatewayGeometry fits{10, 1000, 500, 1440, 2400, 20, 30000};
  struct Case {
    const char* what;
    kv::devices::GatewayGeometry geometry;
  };
  auto with = [&](auto change) {
    auto g = fits;
    change(g);
    return g;
  };
  // The last two cases guard the narrowing to 16 bits: 65536 + 1000 would be cut to a plausible
  // 1000, and -4 would wrap to 65532. The check has to look at the wide values before they are
  // converted.
  const Case cases[] = {
      {"front step before the range", with([](auto& g) { g.front_step = 5; })},
      {"front step past the range", with([](auto& g) { g.front_step = 1001; })},
      {"last step past 16 bits", with([](auto& g) { g.end_step = 65536 + 1000; })},
      {"negative first step", with([](auto& g) { g.start_step = -4; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A misfit is refused as a whole. Neither the profile nor the device's override takes over the
    // fields that would have fitted, and apply_overrides gives the same answer when called
    // directly.
    pipeline_->on_geometry(&c.geometry);
    EXPECT_EQ(pipeline_->profile(), base);
    EXPECT_EQ(pipeline_->device()->geometry_override(), std::nullopt);
    EXPECT_EQ(apply_overrides(base, c.geometry, std::nullopt), base);
  }
  // The unspoiled geometry is accepted afterwards, so earlier refusals do not block a later good
  // report.
  pipeline_->on_geometry(&fits);
  EXPECT_EQ(pipeline_->profile().geometry.front_step, 500);
  EXPECT_EQ(pipeline_->device()->geometry_override(), fits);
}

TEST_F(PipelineTest, RealSensorRepliesReplaceTheDevicesAnswersUntilForgotten) {
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  const auto device = pipeline_->device();
  device->on_session_opened(1, std::make_shared<CollectingSink>());
  const auto own = vv_identity(*device, 1);

  // Replies are filed by their echo: one for "V" leaves the device's VV answer alone, and the same
  // data under "VV" replaces it.
  kv::devices::ZevaReply reply;
  reply.echo = "V";
  reply.status = "00";
  reply.data = {"VEND:Real;", "PROD:R;", "FIRM:9;", "PROT:P;", "SERI:S9;"};
  pipeline_->on_reply(&reply);
  EXPECT_EQ(vv_identity(*device, 1), own);

  reply.echo = "VV";
  pipeline_->on_reply(&reply);
  const kv::devices::GatewayIdentity real{"Real", "R", "9", "P", "S9"};
  EXPECT_EQ(vv_identity(*device, 1), real);

  // Null forgets the stored reply, and the device answers from its own profile again.
  pipeline_->on_reply(nullptr);
  EXPECT_EQ(vv_identity(*device, 1), own);
}

TEST_F(PipelineTest, AttachingWhileRunningStartsTheModuleAndScansReachTheOutputHub) {
  // Subscribed before the start, so the queue is there when the first scan is published.
  auto output = pipeline_->output_hub().subscribe(64);
  pipeline_->start();
  ASSERT_TRUE(pipeline_->set_recording(make_recording(10, 25)).ok());
  kv::devices::ScanFrame frame;
  bool replayed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!replayed && std::chrono::steady_clock::now() < deadline) {
    if (output.try_pop(frame)) {
      // The loop ends at the first scan with source 1, before another pop can overwrite it. That
      // scan is the recording's first frame, whose steps are all 1000; frame 5 would hold 1005.
      replayed = frame.source_id == 1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ASSERT_TRUE(replayed);
  EXPECT_EQ(frame.result.distances, (std::vector<std::uint16_t>{1000, 1000, 1000}));
  pipeline_->stop();
  EXPECT_FALSE(pipeline_->running());
}

// Session `id` streaming steps 0..`end` under `echo`, as a client's MD request opens it; the sink
// collects what the device sends it. Null when the hub refuses the stream.
std::shared_ptr<CollectingSink> open_stream(kv::devices::ZevaDevice& device, std::uint64_t id,
                                            const std::string& echo, std::uint16_t end) {
  // The session must exist before its stream is requested, as the hub sends through the sink
  // registered for that session.
  auto sink = std::make_shared<CollectingSink>();
  device.on_session_opened(id, sink);
  kv::devices::StreamRequest request;
  request.echo_prefix = echo;
  request.start = 0;
  request.end = end;
  if (!device.stream_hub()->subscribe(id, request)) return nullptr;
  return sink;
}

// A stream frame as a client decodes it: echo, status, then data lines with their checksums.
std::optional<kv::devices::zeva::DecodedScan> decode_stream_reply(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (lines.size() < 3) return std::nullopt;
  kv::devices::ZevaReply reply;
  reply.echo = lines[0];
  // The status is the first two characters; whatever follows them on that line is ignored.
  reply.status = lines[1].substr(0, 2);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    // One bad data line rejects the whole frame, unlike in vv_identity, because a scan with a line
    // missing would decode to wrong distances.
    const auto payload = kv::devices::zeva::check_data_line(lines[i], false);
    if (!payload) return std::nullopt;
    reply.data.push_back(*payload);
  }
  return kv::devices::zeva::decode_distance_reply(reply);
}

std::optional<kv::devices::ScanResult> decode_stream_frame(const std::string& text) {
  const auto decoded = decode_stream_reply(text);
  if (!decoded) return std::nullopt;
  return kv::devices::to_scan_result(*decoded);
}

TEST_F(PipelineTest, StreamingClientsGetReplayedScansUnfilteredWhileTheOutputHubIsFiltered) {
  auto output = pipeline_->output_hub().subscribe(64);
  auto clamp = std::make_unique<kv::transformers::ClampRangeTransformer>();
  // The upper limit of 1001 lies below the 1005 held by frame 5, so the filter has to alter that
  // frame and the two paths can be told apart.
  clamp->set_range(0, 1001);
  kv::simulation::TransformStage::Chain chain;
  chain.push_back(std::move(clamp));
  pipeline_->transform_stage().install_chain(std::move(chain));

  ASSERT_TRUE(pipeline_->set_recording(make_recording(10, 25)).ok());
  const auto device = pipeline_->device();
  const auto sink = open_stream(*device, 3, "MD0000000201", 2);
  ASSERT_NE(sink, nullptr);
  pipeline_->replay_controller()->seek(5);
  pipeline_->start();  // emits frame 5 at once

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<kv::devices::ScanFrame> filtered;
  // The client stream and the output hub are fed independently, so the loop waits until both have
  // delivered something.
  while ((sink->sends().empty() || !filtered) && std::chrono::steady_clock::now() < deadline) {
    kv::devices::ScanFrame frame;
    if (output.try_pop(frame) && frame.source_id == 1) filtered = frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(filtered.has_value());
  ASSERT_FALSE(sink->sends().empty());
  // The first send is the frame that the seek chose, still carrying its raw 1005.
  const auto streamed = decode_stream_frame(sink->sends().front());
  ASSERT_TRUE(streamed.has_value()) << sink->sends().front();
  EXPECT_EQ(streamed->distances, (std::vector<std::uint16_t>{1005, 1005, 1005}));
  EXPECT_NE(filtered->result.distances, streamed->distances);
  pipeline_->stop();
}

// The 24-bit time stamp of a streamed frame, as a client reads it.
std::optional<std::uint32_t> stream_frame_stamp(const std::string& text) {
  const auto decoded = decode_stream_reply(text);
  if (!decoded) return std::nullopt;
  return decoded->timestamp;
}

// An empty chain hands the runner's scans on without the stage's worker, a non-empty one
// through it: switching between the two while scans flow repeats and reorders none, neither in
// the output hub nor in a client's stream, and loses none but the stale frames a worker that
// fell behind skips (a busy machine can starve it for a turn).
TEST_F(PipelineTest, SimulatedScansStayInOrderAcrossChainSwapsBothWays) {
  ASSERT_TRUE(pipeline_->attach_module(pipeline_->simulation_module()).ok());
  const auto device = pipeline_->device();
  ASSERT_NE(device, nullptr);
  const auto sink = open_stream(*device, 5, "MD0000000801", 8);
  ASSERT_NE(sink, nullptr);
  auto output = pipeline_->output_hub().subscribe(1024);
  // The counter is read before the start, so that later just the frames skipped during this run
  // are allowed as gaps.
  const std::uint64_t skipped_before = pipeline_->transform_stage().frames_skipped();
  pipeline_->start();

  std::vector<std::uint64_t> sequences;
  // Adds up to `count` more frames to the shared list and returns false if 30 seconds pass first.
  // It returns a bool so that the caller can stop the test, which an ASSERT inside the lambda
  // could not do.
  const auto take_frames = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::size_t target = sequences.size() + count;
    kv::devices::ScanFrame frame;
    while (sequences.size() < target && std::chrono::steady_clock::now() < deadline) {
      if (output.try_pop(frame)) {
        sequences.push_back(frame.scan_sequence);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return sequences.size() >= target;
  };
  ASSERT_TRUE(take_frames(3));
  // Even turns install a clamp and odd turns an empty chain, so both directions are tried four
  // times. The range of 0 to 60000 is wide because this test looks at order and not at distances.
  for (int swap = 0; swap < 8; ++swap) {
    kv::simulation::TransformStage::Chain chain;
    if (swap % 2 == 0) {
      auto clamp = std::make_unique<kv::transformers::ClampRangeTransformer>();
      clamp->set_range(0, 60000);
      chain.push_back(std::move(clamp));
    }
    pipeline_->transform_stage().install_chain(std::move(chain));
    ASSERT_TRUE(take_frames(4)) << "swap " << swap;
  }
  // Gives the stream time to come within two frames of the output hub. Running out of time is no
  // failure here; the counts below decide.
  const auto streamed_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sink->sends().size() + 2 < sequences.size() &&
         std::chrono::steady_clock::now() < streamed_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pipeline_->stop();

  // Strictly rising numbers rule out repeats and reordering at once.
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    EXPECT_GT(sequences[i], sequences[i - 1]) << "frame " << i;
  }
  const std::uint64_t skipped = pipeline_->transform_stage().frames_skipped() - skipped_before;
  ASSERT_FALSE(sequences.empty());
  // The span of sequence numbers may exceed the frames received by no more than the skipped ones.
  // Receiving 10, 11, 13 and 14 spans 5 numbers with 4 frames, which passes if one skip was
  // counted.
  EXPECT_LE(sequences.back() - sequences.front() + 1, sequences.size() + skipped);
  const auto sends = sink->sends();
  // A stream frame that waits too long on a starved machine gives way to a newer one; the
  // client still gets most of them, in order.
  ASSERT_GE(sends.size() * 2, sequences.size());
  std::optional<std::uint32_t> previous;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const auto stamp = stream_frame_stamp(sends[i]);
    ASSERT_TRUE(stamp.has_value()) << sends[i];
    // The first frame has nothing to be compared with; each later one must carry a newer stamp.
    if (previous) {
      EXPECT_GT(*stamp, *previous) << "frame " << i;
    }
    previous = stamp;
  }
}

// A started pipeline keeps io.run() busy, and stop() has to let go of that work or the thread
// running the context could never finish.
TEST(PipelineRun, StopReleasesTheOnlyWorkOfTheIoContext) {
  asio::io_context io;
  RoomScene scene;
  Pipeline::Config config(io);
  config.scene = &scene;
  config.profile = kv::devices::profile::builtin_msr1a();
  Pipeline pipeline(std::move(config));
  pipeline.start();
  // The future from std::async waits in its destructor, and it is declared last, so run() has
  // returned before the pipeline and the io_context are destroyed.
  auto done = std::async(std::launch::async, [&] { io.run(); });
  // A timeout is the wanted result here: run() would return at once if the pipeline held no work.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  pipeline.stop();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(ProfileKeyGroups, EachChangeFallsInItsGroupAndNotANumberAlwaysDiffers) {
  const auto base = kv::devices::profile::builtin_msr1a();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(kv::devices::DeviceProfile&)> edit;
    bool geometry;
    bool parameter;
  };
  // The two flags are the geometry group, which leads to a re-attach, and the parameter group,
  // which allows an update in place. Port and body size are in neither, while the timing rows are
  // in both.
  const std::vector<Case> cases = {
      {"nothing", [](auto&) {}, false, false},
      {"default_port", [](auto& p) { p.network.default_port = 1; }, false, false},
      {"body", [](auto& p) { p.body.width_mm = 1.0f; }, false, false},
      {"last_step", [](auto& p) { p.geometry.last_step = 5; }, true, false},
      {"resolution NaN", [nan](auto& p) { p.geometry.angular_resolution_deg = nan; }, true, false},
      {"scan_rpm", [](auto& p) { p.timing.scan_rpm = 1; }, true, true},
      {"boot banner", [](auto& p) { p.timing.boot_banner_delay = std::chrono::milliseconds{1}; },
       true, true},
      {"multiecho", [](auto& p) { p.capabilities.multiecho = !p.capabilities.multiecho; }, true,
       false},
      {"serial", [](auto& p) { p.identity.serial = "x"; }, false, true},
      {"variant", [](auto& p) { p.identity.variant = kv::devices::ProtocolVariant::zeva_la; },
       false, true},
      {"max_mm", [](auto& p) { p.range.max_mm += 1; }, false, true},
      {"wavelength NaN", [nan](auto& p) { p.beam.wavelength_nm = nan; }, false, true},
      {"sub rays", [](auto& p) { p.beam.sub_ray_count += 1; }, false, true},
      {"max_bounces", [](auto& p) { p.multipath.max_bounces += 1; }, false, true},
      {"crosstalk", [](auto& p) { p.crosstalk.enabled = !p.crosstalk.enabled; }, false, true},
      {"intensity scale", [](auto& p) { p.intensity.scale += 1.0f; }, false, true},
  };
  for (const auto& c : cases) {
    auto changed = base;
    c.edit(changed);
    EXPECT_EQ(geometry_keys_differ(changed, base), c.geometry) << c.what;
    EXPECT_EQ(parameter_keys_differ(changed, base), c.parameter) << c.what;
    // NaN is unequal to itself, so a profile with a NaN parameter differs even from its own copy.
    // The label is part of the check: "wavelength NaN" expects true, while "resolution NaN"
    // expects false because it is a geometry key. A new row with a NaN parameter needs "NaN" in
    // its label.
    EXPECT_EQ(parameter_keys_differ(changed, changed),
              c.parameter && std::string(c.what).find("NaN") != std::string::npos)
        << c.what << " against itself";
  }
}

}  // namespace
}  // namespace kv::runtime
