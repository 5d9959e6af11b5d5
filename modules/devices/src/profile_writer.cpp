/*
 * Turns a device profile into JSON text and stores that text on disk. The public path runs from
 * validation through directory creation and rendering to a single atomic write, and each failed
 * step returns its error before the next one starts. Rendering is a pure function of the profile,
 * so it can be used without writing a file. An optional caller-supplied check sees the temporary
 * file and can veto the write.
 */
#include "kv/devices/profile_writer.h"

#include <optional>
#include <system_error>
#include <utility>

#include "kv/platform/atomic_file.h"

namespace kv::devices {

using nlohmann::json;

// The enum fields go into the JSON as the text from to_text, not as numbers, so a changed spelling
// there changes the files.
std::string_view protocol_variant_text(ProtocolVariant value) { return to_text(value); }
std::string_view motor_direction_text(MotorDirection value) { return to_text(value); }
std::string_view measurement_principle_text(MeasurementPrinciple value) { return to_text(value); }

namespace {

// Widened so the file carries exactly the value the profile holds.
double real(float value) { return static_cast<double>(value); }

}  // namespace

json profile_to_json(const DeviceProfile& p) {
  // nlohmann's default object keeps its keys sorted, so the order of the assignments below does
  // not affect the output.
  json doc = json::object();
  // Widening exposes the float's exact value: a field set to 0.1f is printed as
  // 0.10000000149011612, which reads back to the same float.
  doc["amcw"] = {{"echo_pulse_width_mm", real(p.amcw.echo_pulse_width_mm)},
                 {"min_return_intensity", real(p.amcw.min_return_intensity)},
                 {"modulation_freq_mhz", real(p.amcw.modulation_freq_mhz)}};
  doc["angular_error"] = {
      {"fov_error_deg", real(p.angular_error.fov_error_deg)},
      {"step_error_amplitude_deg", real(p.angular_error.step_error_amplitude_deg)},
      {"step_error_phase_deg", real(p.angular_error.step_error_phase_deg)}};
  doc["beam"] = {{"fast_divergence_mrad", real(p.beam.fast_divergence_mrad)},
                 {"gaussian_waist_factor", real(p.beam.gaussian_waist_factor)},
                 {"slow_divergence_mrad", real(p.beam.slow_divergence_mrad)},
                 {"sub_ray_count", p.beam.sub_ray_count},
                 {"wavelength_nm", real(p.beam.wavelength_nm)},
                 {"wobble_alpha_deg", real(p.beam.wobble_alpha_deg)},
                 {"wobble_alpha_tolerance_deg", real(p.beam.wobble_alpha_tolerance_deg)},
                 {"wobble_phase_deg", real(p.beam.wobble_phase_deg)}};
  doc["body"] = {{"depth_mm", real(p.body.depth_mm)},
                 {"height_mm", real(p.body.height_mm)},
                 {"width_mm", real(p.body.width_mm)}};
  doc["capabilities"] = {{"intensity", p.capabilities.intensity},
                         {"io_information", p.capabilities.io_information},
                         {"multiecho", p.capabilities.multiecho}};
  doc["crosstalk"] = {{"angular_tolerance_deg", real(p.crosstalk.angular_tolerance_deg)},
                      {"enabled", p.crosstalk.enabled}};
  doc["geometry"] = {{"angular_resolution_deg", real(p.geometry.angular_resolution_deg)},
                     {"first_step", p.geometry.first_step},
                     {"front_step", p.geometry.front_step},
                     {"last_step", p.geometry.last_step}};
  doc["identity"] = {
      {"firmware", p.identity.firmware}, {"model", p.identity.model},
      {"product", p.identity.product},   {"protocol", p.identity.protocol},
      {"serial", p.identity.serial},     {"variant", protocol_variant_text(p.identity.variant)},
      {"vendor", p.identity.vendor}};
  doc["intensity"] = {{"atm_alpha", real(p.intensity.atm_alpha)},
                      {"gamma", real(p.intensity.gamma)},
                      {"overlap_k", real(p.intensity.overlap_k)},
                      {"overlap_r_mid_m", real(p.intensity.overlap_r_mid_m)},
                      {"scale", real(p.intensity.scale)}};
  // The double braces matter even for one member: {{"key", value}} becomes an object, while
  // {"key", value} would become a two-element array.
  doc["measurement"] = {{"principle", measurement_principle_text(p.measurement.principle)}};
  doc["multipath"] = {{"enabled", p.multipath.enabled},
                      {"max_bounces", p.multipath.max_bounces},
                      {"reflectivity_threshold", real(p.multipath.reflectivity_threshold)}};
  doc["network"] = {{"default_port", p.network.default_port}};
  doc["noise"] = {{"accuracy_max_mm", real(p.noise.accuracy_max_mm)},
                  {"grazing_cos_threshold", real(p.noise.grazing_cos_threshold)},
                  {"grazing_softness", real(p.noise.grazing_softness)},
                  {"intensity_repeatability_counts", real(p.noise.intensity_repeatability_counts)},
                  {"repeatability_max_mm", real(p.noise.repeatability_max_mm)}};
  doc["range"] = {{"detection_max_mm", p.range.detection_max_mm},
                  {"max_mm", p.range.max_mm},
                  {"min_mm", p.range.min_mm}};
  // count() returns ticks of the field's own duration type without converting, so the _ms keys are
  // right only while these fields are held in milliseconds.
  doc["timing"] = {
      {"boot_banner_delay_ms", static_cast<std::int64_t>(p.timing.boot_banner_delay.count())},
      {"hp_processing_ms", static_cast<std::int64_t>(p.timing.hp_processing.count())},
      {"motor_direction", motor_direction_text(p.timing.motor_direction)},
      {"response_delay_ms", static_cast<std::int64_t>(p.timing.response_delay.count())},
      {"scan_cycle_ms", static_cast<std::int64_t>(p.timing.scan_cycle.count())},
      {"scan_rpm", p.timing.scan_rpm},
      {"shutdown_grace_ms", static_cast<std::int64_t>(p.timing.shutdown_grace.count())}};
  return doc;
}

// The dump throws on a string that is not valid UTF-8, and it prints a NaN or infinite number as
// null.
std::string render_device_profile(const DeviceProfile& profile) {
  return profile_to_json(profile).dump(2) + "\n";
}

kv::core::Result<void> write_device_profile(const DeviceProfile& profile,
                                            const std::filesystem::path& destination,
                                            const ProfileFileCheck& check) {
  // Checked first, so a rejected profile creates neither a directory nor a file.
  if (auto valid = profile.validate(); !valid) return valid.error();

  const auto parent = destination.parent_path();
  // A bare file name such as profile.json has an empty parent, which leaves nothing to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    // The error code decides, not the return value: create_directories also returns false when the
    // directory already exists.
    if (ec) {
      return kv::core::make_io_error("could not create directory '" + parent.string() +
                                     "': " + ec.message());
    }
  }

  // Rendered before anything touches the disk: text the writer cannot encode leaves no file.
  const std::string text = render_device_profile(profile);

  // The write callback can report only a bool and a message, so the check's full error is kept
  // here for the return below.
  std::optional<kv::core::Error> check_error;
  kv::platform::TempFileCheck temp_check;
  if (check) {
    // Captures locals by reference, so this callback must not be kept beyond this call.
    temp_check = [&](const std::filesystem::path& temp, std::string* message) {
      auto result = check(temp);
      if (result) return true;
      check_error = result.error();
      *message = result.error().message;
      return false;
    };
  }
  std::string why;
  if (!kv::platform::atomic_write_file(destination, text, temp_check, &why)) {
    // A veto by the check is returned as its own error; other failures become an I/O error, with
    // the reason appended only if one was given.
    if (check_error) return *check_error;
    return kv::core::make_io_error("could not open '" + destination.string() + "' for writing" +
                                   (why.empty() ? std::string() : ": " + why));
  }
  return {};
}

}  // namespace kv::devices
