// The frame, echo and I/O views, and their Lua types.

#include "kv/lua/frame_view.h"

#include <algorithm>
#include <cstring>

#include "lua_internal.h"

namespace kv::lua {

// Lets a Lua script read and edit one scan in place. A FrameView points at the scan and holds its
// echo and I/O views; scripts get small userdata references to these, and check_ref turns a
// reference kept past its run into an error. Distances and intensities are lent straight from the
// scan's storage. Echo records are first spread into one array per slot by unpack, and edits to
// those arrays reach the scan when write_back runs. I/O edits stay in the view's output word,
// flagged by outputs_changed.
bool EchoesView::unpack() {
  if (!active()) return false;
  if (unpacked_) return true;
  const auto& records = frame_->result.echoes;
  const std::size_t n = records.size();
  counts.resize(n);
  for (int k = 0; k < kEchoSlots; ++k) {
    distance[k].resize(n);
    intensity[k].resize(n);
    position_x[k].resize(n);
    position_y[k].resize(n);
  }
  for (std::size_t j = 0; j < n; ++j) {
    const auto& record = records[j];
    counts[j] = record.count;
    for (int k = 0; k < kEchoSlots; ++k) {
      distance[k][j] = record.distance[k];
      intensity[k][j] = record.intensity[k];
      position_x[k][j] = record.position[k].first;
      position_y[k][j] = record.position[k].second;
    }
  }
  // Set last: if a resize above throws, the flag stays false and the next call starts over. Once
  // set, repeat calls return early, so a script's edits to the arrays survive.
  unpacked_ = true;
  return true;
}

void EchoesView::write_back() {
  if (!unpacked_ || !active()) return;
  auto& records = frame_->result.echoes;
  const std::size_t n = std::min(records.size(), counts.size());
  for (std::size_t j = 0; j < n; ++j) {
    auto& record = records[j];
    // A script can write up to 255 into a count; anything above kEchoSlots is stored as
    // kEchoSlots.
    const int c = std::min<int>(counts[j], kEchoSlots);
    record.count = static_cast<std::uint8_t>(c);
    for (int k = 0; k < kEchoSlots; ++k) {
      record.distance[k] = distance[k][j];
      record.intensity[k] = intensity[k][j];
      record.position[k] = {position_x[k][j], position_y[k][j]};
    }
    // Slots past the count repeat the last counted echo: with a count of 1 and 500 in the first
    // slot, the later slots get 500 too, whatever the script wrote there. A count of 0 has nothing
    // to repeat, so its slots are stored as written.
    if (c == 1 || c == 2) {
      for (int k = c; k < kEchoSlots; ++k) {
        record.distance[k] = record.distance[c - 1];
        record.intensity[k] = record.intensity[c - 1];
        record.position[k] = record.position[c - 1];
      }
    }
  }
}

// Takes one snapshot of the bridge's bits, so later reads do not ask the bridge again. With a null
// bridge the words keep their initial values.
IoView::IoView(ILuaIoBridge* io_bridge) : bridge(io_bridge) {
  if (bridge != nullptr) {
    const IoBits bits = bridge->read_bits();
    inputs = bits.inputs & kIoMask;
    outputs = bits.outputs & kIoMask;
  }
}

// Borrows from the scan: the scan must outlive this view, and its vectors must not be resized
// while a script can reach them, or the pointers taken here dangle.
FrameView::FrameView(devices::ScanFrame& scan, ILuaIoBridge* bridge)
    : frame(&scan), echoes(&scan), io(bridge) {
  distances.data = scan.result.distances.data();
  distances.size = scan.result.distances.size();
  intensities.data = scan.result.intensities.data();
  intensities.size = scan.result.intensities.size();
  step_count = static_cast<std::int32_t>(scan.result.distances.size());
}

namespace {

// Handed to luaL_error as the format string, so it must not contain a percent sign.
constexpr const char* kStaleView =
    "frame: stale view (a frame and its views are valid only during the run they were given "
    "to; keep a copy with kv.buffer.clone)";

ViewRef* check_ref(lua_State* L, int index, const char* type) {
  auto* ref = static_cast<ViewRef*>(luaL_checkudata(L, index, type));
  if (ref->target == nullptr || !view_is_live(*ref)) luaL_error(L, kStaleView);
  return ref;
}

template <typename T>
T* check_view(lua_State* L, int index, const char* type) {
  return static_cast<T*>(check_ref(L, index, type)->target);
}

// A view of the same run as `parent`, over `target`.
void push_child(lua_State* L, const ViewRef& parent, void* target, const char* type) {
  // The child copies the parent's run marker, so both go stale together. It owns nothing:
  // collecting the userdata frees just the reference, not the target.
  auto* ref = static_cast<ViewRef*>(lua_newuserdatauv(L, sizeof(ViewRef), 0));
  *ref = ViewRef{target, parent.live, parent.epoch};
  luaL_setmetatable(L, type);
}

// The type test comes first because lua_tostring also accepts a number and turns it into a string
// in its stack slot.
const char* key_text(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

// The index a number key stands for (rounded), or 0 for any other key.
std::int64_t point_index(lua_State* L, int index) {
  // Zero lies below the first index, 1, so the callers' range tests reject it. A float is rounded:
  // 2.5 becomes 3.
  if (lua_type(L, index) != LUA_TNUMBER) return 0;
  if (lua_isinteger(L, index)) return lua_tointeger(L, index);
  return round_to_int64(lua_tonumber(L, index));
}

int read_only(lua_State* L, const char* prefix) {
  const char* key = key_text(L, 2);
  return luaL_error(L, "%s%s is read-only", prefix, key != nullptr ? key : "<member>");
}

// --- kv_frame_view -------------------------------------------------------------------------

int frame_index(lua_State* L) {
  ViewRef* ref = check_ref(L, 1, kFrameView);
  auto* view = static_cast<FrameView*>(ref->target);
  const char* key = key_text(L, 2);
  if (key == nullptr) {
    lua_pushnil(L);
  } else if (std::strcmp(key, "distances") == 0) {
    push_borrowed_buffer<std::uint16_t>(L, view->distances.data, view->distances.size);
  } else if (std::strcmp(key, "intensities") == 0) {
    push_borrowed_buffer<std::uint16_t>(L, view->intensities.data, view->intensities.size);
  } else if (std::strcmp(key, "step_count") == 0) {
    lua_pushinteger(L, view->step_count);
  } else if (std::strcmp(key, "captured_at_us") == 0) {
    // Nanoseconds to microseconds, fraction dropped: 1234567 becomes 1234.
    lua_pushinteger(L, view->frame->result.timestamp_ns / 1000);
  } else if (std::strcmp(key, "source_id") == 0) {
    lua_pushinteger(L, view->frame->source_id);
  } else if (std::strcmp(key, "echoes") == 0) {
    push_child(L, *ref, &view->echoes, kEchoesView);
  } else if (std::strcmp(key, "io") == 0) {
    push_child(L, *ref, &view->io, kIoView);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

int frame_newindex(lua_State* L) {
  // Checked first so that a stale view reports being stale, not read-only. An element write such
  // as frame.distances[1] = 5 goes to the buffer's own handler instead.
  check_ref(L, 1, kFrameView);
  return read_only(L, "frame.");
}

// --- kv_echoes_view ------------------------------------------------------------------------

bool unpack_echoes(EchoesView* echoes) {
  // Allocation can throw, and a C++ exception must not pass through Lua's C frames. The callers
  // rule out an inactive view beforehand, so false tells them that memory ran out.
  try {
    return echoes->unpack();
  } catch (...) {
    return false;
  }
}

enum class EchoArray { kDistance, kIntensity, kPositionX, kPositionY };

template <EchoArray kArray>
int echo_slot(lua_State* L) {
  auto* echoes = check_view<EchoesView>(L, 1, kEchoesView);
  const std::int64_t slot = point_index(L, 2);
  // A slot outside the range gives nil, so a script can probe slots without an error. Slot 1 is
  // array index 0.
  if (!echoes->active() || slot < 1 || slot > kEchoSlots) {
    lua_pushnil(L);
    return 1;
  }
  if (!unpack_echoes(echoes)) return luaL_error(L, "not enough memory");
  const auto k = static_cast<std::size_t>(slot - 1);
  if constexpr (kArray == EchoArray::kDistance) {
    push_borrowed_buffer<std::uint16_t>(L, echoes->distance[k].data(), echoes->distance[k].size());
  } else if constexpr (kArray == EchoArray::kIntensity) {
    push_borrowed_buffer<std::uint16_t>(L, echoes->intensity[k].data(),
                                        echoes->intensity[k].size());
  } else if constexpr (kArray == EchoArray::kPositionX) {
    push_borrowed_buffer<float>(L, echoes->position_x[k].data(), echoes->position_x[k].size());
  } else {
    push_borrowed_buffer<float>(L, echoes->position_y[k].data(), echoes->position_y[k].size());
  }
  return 1;
}

// Scripts call this as a method, with the view as argument 1. The buffer lies over counts itself,
// so write_back later uses the edited values.
int echo_count(lua_State* L) {
  auto* echoes = check_view<EchoesView>(L, 1, kEchoesView);
  if (!echoes->active()) {
    lua_pushnil(L);
    return 1;
  }
  if (!unpack_echoes(echoes)) return luaL_error(L, "not enough memory");
  push_borrowed_buffer<std::uint8_t>(L, echoes->counts.data(), echoes->counts.size());
  return 1;
}

int echoes_index(lua_State* L) {
  auto* echoes = check_view<EchoesView>(L, 1, kEchoesView);
  const char* key = key_text(L, 2);
  if (key == nullptr) {
    lua_pushnil(L);
  } else if (std::strcmp(key, "active") == 0) {
    lua_pushboolean(L, echoes->active() ? 1 : 0);
  } else if (std::strcmp(key, "max_slots") == 0) {
    lua_pushinteger(L, kEchoSlots);
  } else if (std::strcmp(key, "count") == 0) {
    lua_pushcfunction(L, echo_count);
  } else if (std::strcmp(key, "distance") == 0) {
    lua_pushcfunction(L, echo_slot<EchoArray::kDistance>);
  } else if (std::strcmp(key, "intensity") == 0) {
    lua_pushcfunction(L, echo_slot<EchoArray::kIntensity>);
  } else if (std::strcmp(key, "position_x") == 0) {
    lua_pushcfunction(L, echo_slot<EchoArray::kPositionX>);
  } else if (std::strcmp(key, "position_y") == 0) {
    lua_pushcfunction(L, echo_slot<EchoArray::kPositionY>);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

int echoes_newindex(lua_State* L) {
  check_ref(L, 1, kEchoesView);
  return read_only(L, "frame.echoes.");
}

// --- kv_io_view, kv_io_inputs, kv_io_outputs -----------------------------------------------

int io_index(lua_State* L) {
  ViewRef* ref = check_ref(L, 1, kIoView);
  auto* io = static_cast<IoView*>(ref->target);
  const char* key = key_text(L, 2);
  if (key == nullptr) {
    lua_pushnil(L);
  } else if (std::strcmp(key, "inputs") == 0) {
    // Both children point at the same IoView; their type names alone decide which word is read and
    // whether it can be written.
    push_child(L, *ref, io, kIoInputs);
  } else if (std::strcmp(key, "outputs") == 0) {
    push_child(L, *ref, io, kIoOutputs);
  } else if (std::strcmp(key, "input_mask") == 0) {
    lua_pushinteger(L, io->inputs);
  } else if (std::strcmp(key, "output_mask") == 0) {
    lua_pushinteger(L, io->outputs);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

int io_newindex(lua_State* L) {
  auto* io = check_view<IoView>(L, 1, kIoView);
  const char* key = key_text(L, 2);
  if (key != nullptr && std::strcmp(key, "output_mask") == 0) {
    const lua_Integer value = luaL_checkinteger(L, 3);
    // Taken as unsigned before masking, so -1 sets the bits of kIoMask. The changed flag is set
    // even if the word stays the same.
    io->outputs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & kIoMask);
    io->outputs_changed = true;
    return 0;
  }
  return read_only(L, "frame.io.");
}

int io_points_len(lua_State* L) {
  lua_pushinteger(L, kIoPointCount);
  return 1;
}

int read_point(lua_State* L, const char* type, const char* name, bool outputs) {
  auto* io = check_view<IoView>(L, 1, type);
  if (lua_type(L, 2) != LUA_TNUMBER) {
    lua_pushnil(L);
    return 1;
  }
  const std::int64_t i = point_index(L, 2);
  if (i < 1 || i > kIoPointCount) {
    return luaL_error(L, "%s: index %d out of range [1..%d]", name, static_cast<std::int32_t>(i),
                      kIoPointCount);
  }
  const std::uint32_t word = outputs ? io->outputs : io->inputs;
  // Point 1 is bit 0: with a word of 5, points 1 and 3 read true and point 2 false.
  lua_pushboolean(L, (word >> (i - 1)) & 1U);
  return 1;
}

int inputs_index(lua_State* L) { return read_point(L, kIoInputs, "frame.io.inputs", false); }

int inputs_newindex(lua_State* L) {
  check_ref(L, 1, kIoInputs);
  return luaL_error(L, "frame.io.inputs is read-only");
}

int inputs_len(lua_State* L) {
  check_ref(L, 1, kIoInputs);
  return io_points_len(L);
}

int outputs_index(lua_State* L) { return read_point(L, kIoOutputs, "frame.io.outputs", true); }

int outputs_newindex(lua_State* L) {
  auto* io = check_view<IoView>(L, 1, kIoOutputs);
  // Strict because Lua counts 0 as true: outputs[1] = 0 would otherwise switch the point on.
  if (!lua_isboolean(L, 3)) return luaL_error(L, "frame.io.outputs: value must be a boolean");
  if (lua_type(L, 2) != LUA_TNUMBER)
    return luaL_error(L, "frame.io.outputs: index must be a number");
  const std::int64_t i = point_index(L, 2);
  if (i < 1 || i > kIoPointCount) {
    return luaL_error(L, "frame.io.outputs: index %d out of range [1..%d]",
                      static_cast<std::int32_t>(i), kIoPointCount);
  }
  // Point 3 gives bit 4, so an output word of 1 becomes 5 on true, and false clears that bit
  // alone. The shift needs kIoPointCount to stay at most 32.
  const std::uint32_t bit = 1U << (i - 1);
  io->outputs = lua_toboolean(L, 3) != 0 ? (io->outputs | bit) : (io->outputs & ~bit);
  io->outputs_changed = true;
  return 0;
}

int outputs_len(lua_State* L) {
  check_ref(L, 1, kIoOutputs);
  return io_points_len(L);
}

}  // namespace

void install_io_bindings(lua_State* L) {
  // A type must be registered before a view of it is pushed, since luaL_setmetatable finds the
  // metatable by this name.
  new_view_type(L, kIoView, io_index, io_newindex, nullptr);
  new_view_type(L, kIoInputs, inputs_index, inputs_newindex, inputs_len);
  new_view_type(L, kIoOutputs, outputs_index, outputs_newindex, outputs_len);
}

void install_frame_bindings(lua_State* L) {
  new_view_type(L, kFrameView, frame_index, frame_newindex, nullptr);
  new_view_type(L, kEchoesView, echoes_index, echoes_newindex, nullptr);
}

}  // namespace kv::lua
