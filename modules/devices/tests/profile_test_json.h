#pragma once
// Profile-file texts for the profile tests.

#include <nlohmann/json.hpp>

namespace kv::devices::profile_test_data {

// A file with only the keys the reader requires, every value taken from the default model.
inline nlohmann::json minimal_profile_json() {
  return nlohmann::json::parse(R"json({
    "identity": {"model": "MSR-1A", "vendor": "Orvane Automatic Co., Ltd.",
                 "product": "VANTELO Sensor MSR-1A (Kavora emulator)", "firmware": "1.0.0",
                 "protocol": "ZEVA 2.0"},
    "measurement": {"principle": "tdc"},
    "geometry": {"first_step": 0, "last_step": 1080, "front_step": 540,
                 "angular_resolution_deg": 0.25},
    "range": {"min_mm": 60, "max_mm": 10000, "detection_max_mm": 30000},
    "timing": {"scan_rpm": 2400, "motor_direction": "ccw", "response_delay_ms": 0},
    "capabilities": {"intensity": true, "multiecho": false},
    "network": {"default_port": 10940},
    "beam": {"fast_divergence_mrad": 16, "slow_divergence_mrad": 3},
    "angular_error": {}, "noise": {}, "amcw": {}, "multipath": {}, "crosstalk": {},
    "intensity": {}
  })json");
}

}  // namespace kv::devices::profile_test_data
