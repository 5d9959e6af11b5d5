/*
 * Turns one held scan frame into CSV text and saves it where the user chooses. The request keeps
 * the profile and snapshot together until the dialog answers, and only then is the text built and
 * handed to the export writer. Both row layouts, multi-echo and single-echo, produce the ten
 * fields of the header, with empty fields for absent echoes.
 */
#include "panels/canvas_frame_csv.h"

#include <charconv>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>

#include "panels/scan_export_file.h"
#include "services/file_dialogs.h"

namespace kv::editor {
namespace {

void append_unsigned(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code is not checked.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// "%.4f" in the C locale: a decimal comma would add a field.
void append_fixed4(std::string& out, float value) {
  // Even the largest float fits: 39 digits, a sign, the point and four decimals make 45
  // characters.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                    std::chars_format::fixed, 4);
  out.append(buffer, result.ptr);
}

void append_echo(std::string& out, std::uint16_t distance, std::uint16_t intensity, bool last) {
  append_unsigned(out, distance);
  out.push_back(',');
  append_unsigned(out, intensity);
  out.push_back(last ? '\n' : ',');
}

}  // namespace

float scan_step_angle_deg(const kv::devices::DeviceProfile& profile, std::uint16_t step_number) {
  // Steps before the front step get negative angles. With a front step of 540 and 0.25 degrees per
  // step, step 0 lies at -135 degrees.
  const float radians =
      (static_cast<float>(step_number) - static_cast<float>(profile.geometry.front_step)) *
      (profile.geometry.angular_resolution_deg * (std::numbers::pi_v<float> / 180.0F));
  return radians * (180.0F / std::numbers::pi_v<float>);
}

std::string write_canvas_frame_csv(const kv::devices::DeviceProfile& profile,
                                   const kv::devices::ScanResult& scan) {
  const std::size_t steps = scan.distances.size();
  // Echo records are used only when there is one per distance; otherwise the rows fall back to the
  // plain distances, which also keeps `echoes[i]` in range.
  const bool multi_echo = !scan.echoes.empty() && scan.echoes.size() == steps;
  std::string out;
  out.reserve((steps + 2) * 64);
  out.append(kCanvasFrameCsvHeader);
  for (std::size_t i = 0; i < steps; ++i) {
    // The index column counts from 0, while the step number starts at the profile's first step.
    const auto step = static_cast<std::uint16_t>(i + profile.geometry.first_step);
    append_unsigned(out, i);
    out.push_back(',');
    append_unsigned(out, step);
    out.push_back(',');
    append_fixed4(out, scan_step_angle_deg(profile, step));
    out.push_back(',');
    if (multi_echo) {
      const kv::devices::EchoRecord& record = scan.echoes[i];
      append_unsigned(out, record.count);
      out.push_back(',');
      for (std::size_t e = 0; e < 3; ++e) {
        const bool last = e == 2;
        if (record.count > e) {
          append_echo(out, record.distance[e], record.intensity[e], last);
        } else {
          // A missing echo still takes two empty fields, so the columns stay aligned.
          out.append(last ? ",\n" : ",,");
        }
      }
      continue;
    }
    const std::uint16_t distance = scan.distances[i];
    // In single-echo data a distance of 0 is written as no echo: count 0 and empty fields. A
    // missing intensity is written as 0.
    append_unsigned(out, distance != 0 ? 1 : 0);
    out.push_back(',');
    if (distance != 0) {
      append_echo(out, distance, i < scan.intensities.size() ? scan.intensities[i] : 0, false);
    } else {
      out.append(",,");
    }
    // Four empty fields for the second and third echo, then the line end.
    out.append(",,,\n");
  }
  return out;
}

void request_save_canvas_csv_to_file(IFileDialogs& dialogs, kv::devices::DeviceProfile profile,
                                     kv::simulation::SnapshotHandle::Latest snapshot,
                                     IToastBus* toasts) {
  if (snapshot.frame == nullptr) return;
  // Shared, so the callback stays copyable; the frame is the one of the press.
  auto held = std::make_shared<
      std::pair<kv::devices::DeviceProfile, kv::simulation::SnapshotHandle::Latest>>(
      std::move(profile), std::move(snapshot));
  FileDialogRequest request;
  request.kind = FileDialogKind::save_csv;
  request.title = "Save canvas frame CSV...";
  dialogs.show(std::move(request), [held, toasts](std::optional<std::filesystem::path> path) {
    // No path means nothing is written. `toasts` is held as a plain pointer, so it must outlive
    // the dialog.
    if (!path || held->second.frame == nullptr) return;
    save_scan_export(*path, write_canvas_frame_csv(held->first, held->second.frame->result),
                     toasts);
  });
}

}  // namespace kv::editor
