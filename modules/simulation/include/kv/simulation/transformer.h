#pragma once
// The filter interfaces of the transformer chain.
//   ITransformer    one stage of the chain; rewrites a published frame in place
//   SensorGeometry  the scanner geometry that direction-dependent stages need
//   ISensorAware    side interface of the stages that need that geometry
//   ILuaStatusProbe side interface of a scripted stage that reports its state

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::devices {
struct ScanFrame;
}

namespace kv::simulation {

// One filter of the chain. Objects are owned by one chain and used by one thread at a time.
class ITransformer {
 public:
  virtual ~ITransformer() = default;
  // The registered type name; a view on static storage that never changes.
  virtual std::string_view type_name() const = 0;
  // Filters the frame in place. Only the scan result's lists named by the filter change.
  virtual void apply(kv::devices::ScanFrame& frame) = 0;
};

// The step geometry of the scanner, as the chain installer derives it from the device profile.
struct SensorGeometry {
  std::int32_t step_count = 0;    // last step - first step + 1, or 0
  float angle_min_rad = 0.0f;     // angle of the first delivered step
  float angle_max_rad = 0.0f;     // angle of the last delivered step
  float step_angle_rad = 0.0f;    // angle between consecutive steps
  std::int32_t max_range_mm = 0;  // the profile's maximum range
};

// Implemented, besides ITransformer, by the stages that work on points rather than ranges.
class ISensorAware {
 public:
  virtual ~ISensorAware() = default;
  // Replaces the per-step direction tables; a stage without tables passes every frame through.
  virtual void set_sensor(SensorGeometry geometry) = 0;
};

// Implemented, besides ITransformer, by stages whose apply can run for long (scripts): the
// chain's owner asks them to stop when it shuts down. Safe from any thread, also during apply.
class IInterruptible {
 public:
  virtual ~IInterruptible() = default;
  // Ends a running apply soon and makes every later one return at once; there is no way back.
  virtual void interrupt() = 0;
};

// Implemented, besides ITransformer, by scripted stages. Every operation may be called from
// another thread while the stage applies a frame.
class ILuaStatusProbe {
 public:
  virtual ~ILuaStatusProbe() = default;
  // Applies that failed since the last successful one.
  virtual std::uint32_t failure_count() const = 0;
  // The message of the last failure; empty after a success.
  virtual std::string last_error() const = 0;
  // A text the stage records once its script has loaded.
  virtual std::string info() const = 0;
  // Duration of the last apply in microseconds.
  virtual double last_apply_us() const = 0;
};

}  // namespace kv::simulation
