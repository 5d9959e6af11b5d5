// The global table "kv": typed buffers and kv.buffer, kv.sensor, kv.time, kv.log with print,
// and kv.debug with the bounded value converter.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kv/core/strings.h"
#include "lua_internal.h"

namespace kv::lua {

// Fills the global table kv with what a script can call. Buffers are userdata holding a pointer
// and a size: borrowed ones point into lent memory and carry the epoch of their run, owned ones
// keep their elements right behind the header. A kv.buffer call goes through dispatch, which picks
// the operation for the first argument's element type. Log calls and dumps build a text of bounded
// length and hand it to the runtime's sink, if there is one. The install functions add to kv, so
// that table must exist before they run.
std::int64_t round_to_int64(double value) {
  if (std::isnan(value)) return 0;
  // The largest doubles below 2^63 in magnitude; beyond them llround has no defined result.
  constexpr double kLimit = 9.2233720368547748e18;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  // Halves go away from zero: 2.5 gives 3, -2.5 gives -3.
  return std::llround(value);
}

// Converting a double outside float's range is undefined in C++, so 1e39 is turned into infinity
// explicitly. NaN fails both comparisons and stays NaN.
float to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

void new_view_type(lua_State* L, const char* name, lua_CFunction index, lua_CFunction newindex,
                   lua_CFunction len) {
  luaL_newmetatable(L, name);
  // Each metamethod carries its own metatable, so that the hot element access can check the
  // type without looking the name up in the registry (see check_metamethod_self).
  lua_pushvalue(L, -1);
  lua_pushcclosure(L, index, 1);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, -1);
  lua_pushcclosure(L, newindex, 1);
  lua_setfield(L, -2, "__newindex");
  if (len != nullptr) {
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, len, 1);
    lua_setfield(L, -2, "__len");
  }
  // getmetatable() gives false: the metatable is not the script's to change.
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);
  // The global of the type's name is a separate empty table, so a script that changes it does not
  // reach the metatable.
  lua_newtable(L);
  lua_setglobal(L, name);
}

namespace {

constexpr const char* kStaleBuffer =
    "kv.buffer: stale buffer (a frame's buffers are valid only during its run; keep a copy "
    "with kv.buffer.clone)";

template <typename T>
T* elements(BufferRef* buffer) {
  return static_cast<T*>(buffer->view.target);
}

// luaL_checkudata for the first argument of a metamethod made by new_view_type: the same
// test (a full userdata whose metatable is the type's), compared with the metatable the
// closure carries; anything else goes to luaL_checkudata for its standard error.
void* check_metamethod_self(lua_State* L, const char* type) {
  // Works just inside a closure made by new_view_type, since upvalue 1 must be the metatable.
  // lua_getmetatable pushes nothing when it returns 0, so the pop belongs in this branch.
  void* data = lua_touserdata(L, 1);
  if (data != nullptr && lua_getmetatable(L, 1) != 0) {
    const bool same = lua_rawequal(L, -1, lua_upvalueindex(1)) != 0;
    lua_pop(L, 1);
    if (same) return data;
  }
  return luaL_checkudata(L, 1, type);
}

template <typename T>
BufferRef* check_buffer_self(lua_State* L) {
  auto* buffer = static_cast<BufferRef*>(check_metamethod_self(L, BufferType<T>::name));
  if (!view_is_live(buffer->view)) luaL_error(L, kStaleBuffer);
  return buffer;
}

template <typename T>
BufferRef* check_buffer(lua_State* L, int index) {
  auto* buffer = static_cast<BufferRef*>(luaL_checkudata(L, index, BufferType<T>::name));
  if (!view_is_live(buffer->view)) luaL_error(L, kStaleBuffer);
  return buffer;
}

// Null means another type, so the caller can word its own error; a stale buffer of the right type
// still raises here.
template <typename T>
BufferRef* test_buffer(lua_State* L, int index) {
  auto* buffer = static_cast<BufferRef*>(luaL_testudata(L, index, BufferType<T>::name));
  if (buffer != nullptr && !view_is_live(buffer->view)) luaL_error(L, kStaleBuffer);
  return buffer;
}

// The index a number key stands for; a float key is rounded.
std::int64_t key_index(lua_State* L, int index) {
  // Integers skip the trip through double, which would lose digits above 2^53. Callers test for a
  // number first, as lua_tonumber gives 0 for a value it cannot convert.
  if (lua_isinteger(L, index)) return lua_tointeger(L, index);
  return round_to_int64(lua_tonumber(L, index));
}

template <typename T>
void push_element(lua_State* L, T value) {
  if constexpr (std::is_same_v<T, float>) {
    lua_pushnumber(L, value);
  } else {
    lua_pushinteger(L, value);
  }
}

// llround reduced to the element's width, as fill and map store numbers.
template <typename T>
T wrap_element(double value) {
  if constexpr (std::is_same_v<T, float>) {
    return to_float(value);
  } else {
    // Numbers out of range wrap instead of failing: in a u8 buffer 300 stores 44 and -1 stores
    // 255. The step through uint64 makes this plain modular arithmetic.
    return static_cast<T>(static_cast<std::uint64_t>(round_to_int64(value)));
  }
}

template <typename T>
int buffer_index(lua_State* L) {
  BufferRef* buffer = check_buffer_self<T>(L);
  if (lua_type(L, 2) != LUA_TNUMBER) {
    lua_pushnil(L);
    return 1;
  }
  const std::int64_t i = key_index(L, 2);
  if (i < 1 || static_cast<std::uint64_t>(i) > buffer->size) {
    return luaL_error(L, "kv.buffer: index %d out of range [1..%d]", static_cast<std::int32_t>(i),
                      static_cast<std::int32_t>(buffer->size));
  }
  push_element<T>(L, elements<T>(buffer)[i - 1]);
  return 1;
}

template <typename T>
int buffer_newindex(lua_State* L) {
  BufferRef* buffer = check_buffer_self<T>(L);
  if (lua_type(L, 2) != LUA_TNUMBER) return 0;
  const std::int64_t i = key_index(L, 2);
  if (i < 1 || static_cast<std::uint64_t>(i) > buffer->size) {
    return luaL_error(L, "kv.buffer: index %d out of range", static_cast<std::int32_t>(i));
  }
  if (lua_type(L, 3) != LUA_TNUMBER) return luaL_error(L, "kv.buffer: value is not a number");
  if constexpr (!std::is_same_v<T, float>) {
    // The common case, an integer already in range, needs no rounding.
    if (lua_isinteger(L, 3)) {
      // An integer out of range falls through to the general path below, which raises the error.
      const lua_Integer n = lua_tointeger(L, 3);
      if (n >= 0 && n <= static_cast<lua_Integer>(std::numeric_limits<T>::max())) {
        elements<T>(buffer)[i - 1] = static_cast<T>(n);
        return 0;
      }
    }
  }
  const double v = lua_tonumber(L, 3);
  if constexpr (std::is_same_v<T, float>) {
    elements<T>(buffer)[i - 1] = to_float(v);
  } else {
    // The range applies to the value as stored: 255.4 stores 255, 255.6 would need 256.
    constexpr std::int64_t kMax = std::numeric_limits<T>::max();
    // Negated so that NaN is refused as well. The sign is judged before rounding: -0.3 is an error
    // even though it would round to 0.
    if (!(v >= 0.0) || round_to_int64(v) > kMax) {
      // luaL_error does not support %g, so the number is formatted first.
      char text[64];
      std::snprintf(text, sizeof text, "%g", v);
      return luaL_error(L, "kv.buffer: value %s out of range", text);
    }
    elements<T>(buffer)[i - 1] = static_cast<T>(round_to_int64(v));
  }
  return 0;
}

template <typename T>
int buffer_len(lua_State* L) {
  BufferRef* buffer = check_buffer_self<T>(L);
  lua_pushinteger(L, static_cast<lua_Integer>(buffer->size));
  return 1;
}

// A buffer that owns its elements, in one Lua allocation counted against the memory cap.
template <typename T>
BufferRef* push_owned_buffer(lua_State* L, std::size_t size) {
  // Keeps the size computed below from wrapping round, which would allocate too little for the
  // elements.
  if (size > (std::numeric_limits<std::size_t>::max() - sizeof(BufferRef)) / sizeof(T)) {
    luaL_error(L, "not enough memory");
  }
  auto* buffer =
      static_cast<BufferRef*>(lua_newuserdatauv(L, sizeof(BufferRef) + size * sizeof(T), 0));
  // The elements live and die with the userdata, and Lua does not move userdata, so this inner
  // pointer stays good. They start uninitialised: the caller must fill them. The null pointer
  // means the buffer is tied to no run.
  buffer->view = ViewRef{buffer + 1, nullptr, 0};
  buffer->size = size;
  luaL_setmetatable(L, BufferType<T>::name);
  return buffer;
}

[[noreturn]] void no_overload(lua_State* L, const char* function) {
  luaL_error(L, "%s: no overload matches the arguments (expected buffers of one element type)",
             function);
  std::abort();  // luaL_error does not return
}

// Calls op<T> for the element type of the first argument.
template <template <typename> class Op>
int dispatch(lua_State* L, const char* function) {
  // Each operation walks the first buffer (or one of its size) in C, beyond the hook's count.
  const auto weigh = [L](void* buffer, std::size_t element) {
    // Counts bytes: 1000 u16 elements cost 2000. It reads just the size kept in the userdata, not
    // the elements, so it can run before same_type rejects a stale buffer.
    charge_work(L, static_cast<std::int64_t>(static_cast<BufferRef*>(buffer)->size * element));
  };
  if (void* b = luaL_testudata(L, 1, kBufU8); b != nullptr) {
    weigh(b, sizeof(std::uint8_t));
    return Op<std::uint8_t>::call(L, function);
  }
  if (void* b = luaL_testudata(L, 1, kBufU16); b != nullptr) {
    weigh(b, sizeof(std::uint16_t));
    return Op<std::uint16_t>::call(L, function);
  }
  if (void* b = luaL_testudata(L, 1, kBufF32); b != nullptr) {
    weigh(b, sizeof(float));
    return Op<float>::call(L, function);
  }
  no_overload(L, function);
}

// Gives a later buffer of another element type the same error as a wrong first one; mixed types
// are not converted.
template <typename T>
BufferRef* same_type(lua_State* L, int index, const char* function) {
  BufferRef* buffer = test_buffer<T>(L, index);
  if (buffer == nullptr) no_overload(L, function);
  return buffer;
}

template <typename T>
struct CloneOp {
  static int call(lua_State* L, const char* function) {
    BufferRef* source = same_type<T>(L, 1, function);
    // The source stays in slot 1 while the copy is allocated, so a collection triggered by the
    // allocation cannot free it.
    lua_settop(L, 1);
    BufferRef* copy = push_owned_buffer<T>(L, source->size);
    // An empty vector may lend a null pointer, which memcpy does not allow even for zero bytes.
    if (source->size > 0) {
      std::memcpy(elements<T>(copy), elements<T>(source), source->size * sizeof(T));
    }
    return 1;
  }
};

template <typename T>
struct CopyOp {
  static int call(lua_State* L, const char* function) {
    BufferRef* source = same_type<T>(L, 1, function);
    BufferRef* target = same_type<T>(L, 2, function);
    if (source->size != target->size) return luaL_error(L, "kv.buffer.copy: length mismatch");
    if (source->size > 0) {
      // memmove, because both arguments may lie over the same memory.
      std::memmove(elements<T>(target), elements<T>(source), source->size * sizeof(T));
    }
    return 0;
  }
};

template <typename T>
struct FillOp {
  static int call(lua_State* L, const char* function) {
    BufferRef* buffer = same_type<T>(L, 1, function);
    const T value = wrap_element<T>(luaL_checknumber(L, 2));
    std::fill_n(elements<T>(buffer), buffer->size, value);
    return 0;
  }
};

// Zeroes what lies outside lo to hi; nothing is moved to the nearest bound. With 100 and 500, the
// values 99 and 600 become 0 while 100 and 500 stay. Comparing in double means the bounds need not
// fit T. NaN elements fail both tests and stay.
template <typename T>
struct ClampOp {
  static int call(lua_State* L, const char* function) {
    BufferRef* buffer = same_type<T>(L, 1, function);
    const double lo = luaL_checknumber(L, 2);
    const double hi = luaL_checknumber(L, 3);
    T* data = elements<T>(buffer);
    for (std::size_t i = 0; i < buffer->size; ++i) {
      const double e = data[i];
      if (e < lo || e > hi) data[i] = T{};
    }
    return 0;
  }
};

// Works in place on a unless a third buffer is given. An index is read before it is written, so
// out may be a or b itself.
template <typename T, bool kMin>
struct MinMaxOp {
  static int call(lua_State* L, const char* function) {
    BufferRef* a = same_type<T>(L, 1, function);
    BufferRef* b = same_type<T>(L, 2, function);
    BufferRef* out = a;
    if (!lua_isnoneornil(L, 3)) out = same_type<T>(L, 3, function);
    if (a->size != b->size) return luaL_error(L, "%s: length mismatch (a,b)", function);
    if (out->size != a->size) return luaL_error(L, "%s: out length mismatch", function);
    const T* x = elements<T>(a);
    const T* y = elements<T>(b);
    T* z = elements<T>(out);
    for (std::size_t i = 0; i < a->size; ++i) {
      // Ties and NaN pairs give a's element.
      if constexpr (kMin) {
        z[i] = y[i] < x[i] ? y[i] : x[i];
      } else {
        z[i] = y[i] > x[i] ? y[i] : x[i];
      }
    }
    return 0;
  }
};
// dispatch takes templates with one type parameter, so the direction is fixed in these aliases.
template <typename T>
using MinOp = MinMaxOp<T, true>;
template <typename T>
using MaxOp = MinMaxOp<T, false>;

// Averages a list of buffers element by element into the first argument. The items are checked
// before the first write, so a wrong item leaves dst untouched; running out of budget later can
// leave it partly written. dst may be in the list too, since out[k] is written after the values at
// k have been read.
template <typename T>
struct MeanIntoOp {
  static int call(lua_State* L, const char* function) {
    BufferRef* dst = same_type<T>(L, 1, function);
    luaL_checktype(L, 2, LUA_TTABLE);
    bool skip_zero = false;
    if (lua_type(L, 3) == LUA_TTABLE) {
      lua_getfield(L, 3, "skip_zero");
      skip_zero = lua_isboolean(L, -1) && lua_toboolean(L, -1) != 0;
      lua_pop(L, 1);
    }
    // Fixes the stack layout the loop relies on: list in slot 2, scratch space in 3, anchor table
    // in 4.
    lua_settop(L, 2);
    const lua_Integer count = luaL_len(L, 2);
    // luaL_len obeys __len, which may return a negative number; that counts as an empty list.
    const std::size_t items = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (items > std::numeric_limits<std::size_t>::max() / sizeof(const T*)) {
      return luaL_error(L, "not enough memory");
    }
    // Scratch space from Lua, so it is counted and freed by the collector; the anchor table
    // keeps every item alive while its pointer is in use, even one that only a metamethod
    // produced.
    auto** sources = static_cast<const T**>(lua_newuserdatauv(L, items * sizeof(const T*), 0));
    lua_createtable(L, 0, 0);
    for (std::size_t j = 0; j < items; ++j) {
      // A list whose __len claims millions of items is walked here in C.
      if ((j & 1023) == 1023 && budget_expired(L)) raise_budget_exceeded(L);
      lua_geti(L, 2, static_cast<lua_Integer>(j + 1));
      BufferRef* item = test_buffer<T>(L, -1);
      if (item == nullptr) {
        return luaL_error(L, "kv.buffer.mean_into: list item %d is not a buffer",
                          static_cast<int>(j + 1));
      }
      if (item->size != dst->size) {
        return luaL_error(L, "kv.buffer.mean_into: length mismatch at item %d",
                          static_cast<int>(j + 1));
      }
      sources[j] = elements<T>(item);
      lua_rawseti(L, 4, static_cast<lua_Integer>(j + 1));
    }
    T* out = elements<T>(dst);
    for (std::size_t k = 0; k < dst->size; ++k) {
      // dispatch charged the size of dst alone, so a list of more than 64 items gets its own
      // check, once per 256 elements.
      if ((k & 255) == 0 && items > 64 && budget_expired(L)) {
        raise_budget_exceeded(L);
      }
      using Sum = std::conditional_t<std::is_same_v<T, float>, double, std::uint64_t>;
      Sum sum = 0;
      std::uint64_t summed = 0;
      for (std::size_t j = 0; j < items; ++j) {
        const T value = sources[j][k];
        if (skip_zero && value == T{}) continue;
        sum += value;
        ++summed;
      }
      // With an empty list, or when the zeros skipped were all there was, storing 0 avoids a
      // division by zero.
      if (summed == 0) {
        out[k] = T{};
      } else if constexpr (std::is_same_v<T, float>) {
        out[k] = to_float(sum / static_cast<double>(summed));
      } else {
        // The fraction is dropped: 10 and 11 give 10. For 0, 10 and 20 the result is 10, or 15
        // with skip_zero.
        out[k] = static_cast<T>(sum / summed);
      }
    }
    return 0;
  }
};

// Calls the function with each element and its 1-based index. A result that is not a number leaves
// the element as it was. After an error the elements already handled keep their new values.
template <typename T>
struct MapOp {
  static int call(lua_State* L, const char* function) {
    BufferRef* buffer = same_type<T>(L, 1, function);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    lua_pushcfunction(L, traceback_handler);
    const int handler = 3;
    for (std::size_t i = 0; i < buffer->size; ++i) {
      lua_pushvalue(L, 2);
      push_element<T>(L, elements<T>(buffer)[i]);
      lua_pushinteger(L, static_cast<lua_Integer>(i + 1));
      if (lua_pcall(L, 2, 1, handler) != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        return luaL_error(L, "kv.buffer.map: callback error: %s",
                          message != nullptr ? message : "");
      }
      if (lua_type(L, -1) == LUA_TNUMBER) {
        // Wraps like fill: a callback that returns 256 for a u8 element stores 0.
        elements<T>(buffer)[i] = wrap_element<T>(lua_tonumber(L, -1));
      }
      lua_pop(L, 1);
    }
    return 0;
  }
};

int buffer_clone(lua_State* L) { return dispatch<CloneOp>(L, "kv.buffer.clone"); }
int buffer_copy(lua_State* L) { return dispatch<CopyOp>(L, "kv.buffer.copy"); }
int buffer_fill(lua_State* L) { return dispatch<FillOp>(L, "kv.buffer.fill"); }
int buffer_clamp(lua_State* L) { return dispatch<ClampOp>(L, "kv.buffer.clamp"); }
int buffer_min(lua_State* L) { return dispatch<MinOp>(L, "kv.buffer.min"); }
int buffer_max(lua_State* L) { return dispatch<MaxOp>(L, "kv.buffer.max"); }
int buffer_mean_into(lua_State* L) { return dispatch<MeanIntoOp>(L, "kv.buffer.mean_into"); }
int buffer_map(lua_State* L) { return dispatch<MapOp>(L, "kv.buffer.map"); }

template <typename T>
void register_buffer_type(lua_State* L) {
  new_view_type(L, BufferType<T>::name, &buffer_index<T>, &buffer_newindex<T>, &buffer_len<T>);
}

// ---------------------------------------------------------------------------------------------

int time_now_us(lua_State* L) {
  lua_pushinteger(L, steady_now_ns() / 1000);
  return 1;
}

// Calls the sink; a sink that throws loses the message, never the script's run.
void deliver(lua_State* L, std::int32_t level, std::string text) {
  const ScriptRuntime::Impl* impl = impl_of(L);
  if (impl == nullptr || !impl->log_sink) return;
  try {
    // Cut here as well, since dump texts arrive at full length; log texts have been cut already.
    cut_to_log_entry(text);
    impl->log_sink(LogEntry{level, std::move(text)});
  } catch (...) {
  }
}

// Levels are 0 for info, 1 for warn and 2 for error. The sink is tested before formatting, so
// without one no text is built. If building the text throws, the message is dropped and the script
// goes on.
void log_at(lua_State* L, std::int32_t level) {
  const ScriptRuntime::Impl* impl = impl_of(L);
  if (impl == nullptr || !impl->log_sink) return;
  try {
    deliver(L, level, format_log_args(L, 1));
  } catch (...) {
  }
}

int log_info(lua_State* L) {
  log_at(L, 0);
  return 0;
}
int log_warn(lua_State* L) {
  log_at(L, 1);
  return 0;
}
int log_error(lua_State* L) {
  log_at(L, 2);
  return 0;
}

// Converts and delivers; false with the serialiser's message when a string is not UTF-8.
bool dump_to_sink(lua_State* L, char* error, std::size_t error_size) {
  const ScriptRuntime::Impl* impl = impl_of(L);
  // Without a sink nothing is converted, so even a string that is not UTF-8 raises no error.
  if (impl == nullptr || !impl->log_sink) return true;
  try {
    std::string text = dump_value(L, 1).dump();
    deliver(L, 0, std::move(text));
    return true;
  } catch (const std::exception& e) {
    std::snprintf(error, error_size, "%s", e.what());
  } catch (...) {
    std::snprintf(error, error_size, "kv.debug.dump failed");
  }
  return false;
}

int debug_dump(lua_State* L) {
  lua_settop(L, 1);
  // A plain array, with the Lua error raised here and not inside dump_to_sink: luaL_error may jump
  // past C++ destructors, and by now the string and the JSON value are gone.
  char error[512];
  if (!dump_to_sink(L, error, sizeof error)) return luaL_error(L, "%s", error);
  return 0;
}

}  // namespace

template <typename T>
void push_borrowed_buffer(lua_State* L, T* data, std::size_t size) {
  const ScriptRuntime::Impl* impl = impl_of(L);
  auto* buffer = static_cast<BufferRef*>(lua_newuserdatauv(L, sizeof(BufferRef), 0));
  // Keeps the address of the runtime's epoch and its value now, so the two can be compared on
  // later use. The elements are not copied: script writes land in data.
  buffer->view = ViewRef{data, &impl->view_epoch, impl->view_epoch};
  buffer->size = size;
  luaL_setmetatable(L, BufferType<T>::name);
}
// The template is defined in a source file, so other sources link against these three instances; a
// new element type needs a line here.
template void push_borrowed_buffer<std::uint8_t>(lua_State*, std::uint8_t*, std::size_t);
template void push_borrowed_buffer<std::uint16_t>(lua_State*, std::uint16_t*, std::size_t);
template void push_borrowed_buffer<float>(lua_State*, float*, std::size_t);

void install_buffer_bindings(lua_State* L) {
  register_buffer_type<std::uint8_t>(L);
  register_buffer_type<std::uint16_t>(L);
  register_buffer_type<float>(L);
  static const luaL_Reg kFunctions[] = {{"clone", buffer_clone}, {"copy", buffer_copy},
                                        {"fill", buffer_fill},   {"clamp", buffer_clamp},
                                        {"min", buffer_min},     {"max", buffer_max},
                                        {"map", buffer_map},     {"mean_into", buffer_mean_into},
                                        {nullptr, nullptr}};
  lua_getglobal(L, "kv");
  luaL_newlib(L, kFunctions);
  lua_setfield(L, -2, "buffer");
  lua_pop(L, 1);
}

void install_sensor_and_time(lua_State* L, const SensorSnapshot& sensor) {
  lua_getglobal(L, "kv");
  // The values are copied, so a later change of the sensor is not seen until this runs again.
  lua_createtable(L, 0, 5);
  lua_pushinteger(L, sensor.step_count);
  lua_setfield(L, -2, "step_count");
  lua_pushnumber(L, sensor.angle_min_rad);
  lua_setfield(L, -2, "angle_min_rad");
  lua_pushnumber(L, sensor.angle_max_rad);
  lua_setfield(L, -2, "angle_max_rad");
  lua_pushnumber(L, sensor.step_angle_rad);
  lua_setfield(L, -2, "step_angle_rad");
  lua_pushinteger(L, sensor.max_range_mm);
  lua_setfield(L, -2, "max_range_mm");
  lua_setfield(L, -2, "sensor");
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, time_now_us);
  lua_setfield(L, -2, "now_us");
  lua_setfield(L, -2, "time");
  lua_pop(L, 1);
}

void install_log_and_debug(lua_State* L) {
  lua_getglobal(L, "kv");
  static const luaL_Reg kLog[] = {
      {"info", log_info}, {"warn", log_warn}, {"error", log_error}, {nullptr, nullptr}};
  luaL_newlib(L, kLog);
  lua_setfield(L, -2, "log");
  // print becomes kv.log.info: its text goes to the sink at level 0, not to standard output.
  lua_pushcfunction(L, log_info);
  lua_setglobal(L, "print");
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, debug_dump);
  lua_setfield(L, -2, "dump");
  lua_setfield(L, -2, "debug");
  lua_pop(L, 1);
}

// ---------------------------------------------------------------------------------------------

void cut_to_log_entry(std::string& text) {
  if (text.size() <= kMaxLogEntryBytes) return;
  // The clip works three bytes below the limit, leaving room for an ellipsis.
  constexpr std::size_t kEllipsisBytes = 3;
  text = kv::core::clip_for_message(text, kMaxLogEntryBytes - kEllipsisBytes);
}

// Joins the arguments with tabs. No metamethod runs, so a table with __tostring still prints as
// <value>.
std::string format_log_args(lua_State* L, int first) {
  // The text is built only as far as an entry holds it (plus a few bytes, so that the cut sees
  // where a character ends): the memory of print(s, s, ...) with a huge s stays outside the
  // script's cap, so it must stay small.
  constexpr std::size_t kBuildLimit = kMaxLogEntryBytes + 4;
  std::string text;
  const int top = lua_gettop(L);
  for (int i = first; i <= top && text.size() < kBuildLimit; ++i) {
    if (i > first) text += '\t';
    switch (lua_type(L, i)) {
      case LUA_TSTRING: {
        std::size_t length = 0;
        const char* s = lua_tolstring(L, i, &length);
        // The tab may have brought the text to exactly kBuildLimit; the difference is then 0 and
        // nothing is appended. Going by length keeps embedded zero bytes.
        text.append(s, std::min(length, kBuildLimit - text.size()));
        break;
      }
      case LUA_TNUMBER: {
        char number[64];
        // %g keeps six significant digits, for integers too: 1234567 prints as 1.23457e+06.
        std::snprintf(number, sizeof number, "%g", static_cast<double>(lua_tonumber(L, i)));
        text += number;
        break;
      }
      case LUA_TBOOLEAN:
        text += lua_toboolean(L, i) != 0 ? "true" : "false";
        break;
      case LUA_TNIL:
      case LUA_TNONE:
        text += "nil";
        break;
      default:
        text += "<value>";
        break;
    }
  }
  cut_to_log_entry(text);
  return text;
}

// Converts scalars; nil, tables, functions and userdata become null. Integers and floats stay
// distinct. A string that is not UTF-8 passes here and fails when the JSON is serialised.
nlohmann::json lua_value_to_json(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) != 0;
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) return static_cast<std::int64_t>(lua_tointeger(L, index));
      return static_cast<double>(lua_tonumber(L, index));
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      return std::string(s, length);
    }
    default:
      return nullptr;
  }
}

// Shared by reference through the whole walk. path drops a table once it is finished, so one
// reached twice side by side is written twice; a table found inside itself counts as a cycle.
struct DumpBudget {
  std::size_t bytes = 0;
  std::vector<const void*> path;  // tables being walked, outermost first
};

namespace {

constexpr std::size_t kDumpByteLimit = 8192;
// The outermost value has depth 0, so tables down to depth 6 are walked and their members, at
// depth 7, show as <depth>.
constexpr int kDumpMaxDepth = 6;
constexpr std::size_t kDumpStringLimit = 200;

// The first `limit` bytes, backed off to the start of a UTF-8 sequence so a multi-byte
// character is never split.
std::size_t utf8_cut(const char* s, std::size_t length, std::size_t limit) {
  if (length <= limit) return length;
  std::size_t cut = limit;
  // s[cut] is the first byte left out; while it continues a character, the cut moves back. With a
  // limit of 200 and a three-byte character at offsets 199 to 201, the cut ends at 199. The bound
  // of limit - 4 ends the search in bytes that are not UTF-8, and needs a limit of at least 4.
  while (cut > 0 && cut > limit - 4 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

// A string as a dump shows it: at most kDumpStringLimit bytes, then "…".
std::string cut_dump_string(const char* s, std::size_t length) {
  if (length <= kDumpStringLimit) return std::string(s, length);
  std::string text(s, utf8_cut(s, length, kDumpStringLimit));
  text += "\xE2\x80\xA6";
  return text;
}

}  // namespace

nlohmann::json dump_value(lua_State* L, int index, int depth, DumpBudget& budget) {
  if (budget.bytes > kDumpByteLimit) return "<truncated>";
  if (depth > kDumpMaxDepth) return "<depth>";
  // The recursion passes -1, which would point at something else once keys and values are pushed.
  index = lua_absindex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      budget.bytes += 5;
      return nullptr;
    case LUA_TBOOLEAN:
      budget.bytes += 5;
      return lua_toboolean(L, index) != 0;
    case LUA_TNUMBER:
      budget.bytes += 16;
      if (lua_isinteger(L, index)) return static_cast<std::int64_t>(lua_tointeger(L, index));
      return static_cast<double>(lua_tonumber(L, index));
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      std::string text = cut_dump_string(s, length);
      budget.bytes += text.size() + 2;
      return text;
    }
    case LUA_TTABLE: {
      const void* address = lua_topointer(L, index);
      if (std::find(budget.path.begin(), budget.path.end(), address) != budget.path.end()) {
        return "<cycle>";
      }
      // Lists become objects too: {10, 20} gives "[1]": 10 and "[2]": 20.
      nlohmann::json object = nlohmann::json::object();
      if (!lua_checkstack(L, 3)) return object;
      budget.path.push_back(address);
      const int top = lua_gettop(L);
      lua_pushnil(L);
      while (budget.bytes <= kDumpByteLimit && lua_next(L, index) != 0) {
        std::string key;
        if (lua_type(L, -2) == LUA_TSTRING) {
          // Keys are cut like string values: the byte budget counts values only, so a
          // table of long keys would otherwise make a dump of any size.
          std::size_t length = 0;
          const char* s = lua_tolstring(L, -2, &length);
          key = cut_dump_string(s, length);
        } else if (lua_type(L, -2) == LUA_TNUMBER) {
          // Read without lua_tolstring, which would turn the key into a string in its slot and
          // confuse lua_next.
          const std::int64_t number = lua_isinteger(L, -2)
                                          ? static_cast<std::int64_t>(lua_tointeger(L, -2))
                                          : round_to_int64(lua_tonumber(L, -2));
          key = "[" + std::to_string(number) + "]";
        } else {
          // Keys of other types are left out. Popping the value alone keeps the key, which
          // lua_next needs to go on.
          lua_pop(L, 1);
          continue;
        }
        object[key] = dump_value(L, -1, depth + 1, budget);
        lua_pop(L, 1);
      }
      lua_settop(L, top);  // a walk cut short leaves its key behind
      budget.path.pop_back();
      return object;
    }
    // Buffers and views end here, so a dump does not show their elements.
    case LUA_TUSERDATA:
      budget.bytes += 10;
      return "<userdata>";
    default:
      budget.bytes += 8;
      return "<value>";
  }
}

// Gives each dump a budget of its own and puts the stack back to its height.
nlohmann::json dump_value(lua_State* L, int index) {
  DumpBudget budget;
  const int top = lua_gettop(L);
  nlohmann::json result = dump_value(L, index, 0, budget);
  lua_settop(L, top);
  return result;
}

}  // namespace kv::lua
