#pragma once
// Frames, snapshots, profiles and files for the scan views' tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"
#include "kv/simulation/scan_hub.h"

namespace kv::editor::testing {

// A published snapshot holding the scan under the version.
inline kv::simulation::SnapshotHandle::Latest snapshot_of(kv::devices::ScanResult scan,
                                                          std::uint64_t version) {
  kv::simulation::SnapshotHandle::Latest latest;
  latest.storage.frame_sequence = version;
  latest.storage.result = std::move(scan);
  latest.version = version;
  latest.frame = &latest.storage;
  return latest;
}

// A profile with only the geometry the views read.
inline kv::devices::DeviceProfile profile_at(std::uint16_t first, std::uint16_t front,
                                             float resolution) {
  kv::devices::DeviceProfile profile;
  profile.geometry.first_step = first;
  profile.geometry.front_step = front;
  profile.geometry.angular_resolution_deg = resolution;
  return profile;
}

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace kv::editor::testing
