#pragma once
// The views through which a script's apply(self, frame) sees one scan frame without copies.
//
//   IoBits, ILuaIoBridge  the 18 input and 18 output bits of the sensor and where they go
//   EchoesView            the per-step echo records unpacked into per-slot arrays on demand
//   IoView                the I/O words of one run
//   FrameView             the whole frame: distances, intensities, echoes, I/O
//
// Every view lives for one run; the buffers handed to the script point into the frame or the
// echo arrays and are refused once the run is over.

#include <array>
#include <cstdint>
#include <vector>

#include "kv/devices/scan_frame.h"
#include "kv/lua/buffer_view.h"

namespace kv::lua {

inline constexpr std::uint32_t kIoMask = 0x3FFFF;  // I/O point i is bit i-1, 18 points
inline constexpr int kIoPointCount = 18;
inline constexpr int kEchoSlots = 3;

struct IoBits {
  std::uint32_t inputs = 0;
  std::uint32_t outputs = 0;
};

// Implemented by the owner of the sensor's I/O state; it does its own locking.
class ILuaIoBridge {
 public:
  virtual ~ILuaIoBridge() = default;
  virtual IoBits read_bits() = 0;
  virtual void write_output_mask(std::uint32_t outputs) = 0;
};

class EchoesView {
 public:
  explicit EchoesView(devices::ScanFrame* frame) : frame_(frame) {}

  // Whether the frame carries per-step echo records.
  bool active() const { return frame_ != nullptr && !frame_->result.echoes.empty(); }
  // Fills the slot arrays from the records the first time; false when there are none.
  bool unpack();
  // Copies the arrays back into the records (counts limited to 3, slots past the count made
  // copies of the last one); nothing when never unpacked.
  void write_back();

  bool unpacked() const { return unpacked_; }
  devices::ScanFrame* frame() const { return frame_; }

  std::vector<std::uint8_t> counts;
  std::array<std::vector<std::uint16_t>, kEchoSlots> distance;
  std::array<std::vector<std::uint16_t>, kEchoSlots> intensity;
  std::array<std::vector<float>, kEchoSlots> position_x;
  std::array<std::vector<float>, kEchoSlots> position_y;

 private:
  devices::ScanFrame* frame_ = nullptr;
  bool unpacked_ = false;
};

struct IoView {
  // Reads the bridge once; without one both words are 0.
  explicit IoView(ILuaIoBridge* bridge);

  ILuaIoBridge* bridge = nullptr;
  std::uint32_t inputs = 0;
  std::uint32_t outputs = 0;
  bool outputs_changed = false;
};

struct FrameView {
  FrameView(devices::ScanFrame& frame, ILuaIoBridge* bridge);
  FrameView(const FrameView&) = delete;
  FrameView& operator=(const FrameView&) = delete;

  devices::ScanFrame* frame = nullptr;
  BufferView<std::uint16_t> distances;
  BufferView<std::uint16_t> intensities;
  std::int32_t step_count = 0;
  EchoesView echoes;
  IoView io;
};

}  // namespace kv::lua
