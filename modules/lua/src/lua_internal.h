#pragma once
// What the runtime, the kv library and the frame views share inside the module.
//
// Lua here is the C library: an error unwinds with longjmp, which skips C++ destructors. So a
// C function that Lua calls keeps no object with a destructor alive across a Lua call that can
// raise; work that needs such objects runs in a helper that returns before the error is raised.

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/lua/log_entry.h"
#include "kv/lua/script_runtime.h"

namespace kv::lua {

// Blocks from this size up are big: one instruction over such an object (comparing or joining
// long strings, copying a long argument list) costs time in proportion to its size.
inline constexpr std::size_t kBigBlockBytes = 64 * 1024;

// A conservative cost of copying into fresh memory on a busy machine, nanoseconds per byte:
// the copy itself and the page faults of memory touched for the first time.
inline constexpr std::int64_t kCopyNsPerByte = 3;

// Counts what the capped allocator hands out; the allocator's user data.
struct MemoryAccount {
  std::uint64_t bytes_in_use = 0;
  std::uint64_t memory_limit_bytes = 0;
  // Bytes held in big blocks; the budget hook runs more often the more there are.
  std::uint64_t big_bytes = 0;
  // While the budget is armed, a big allocation makes the hook run at the next instruction.
  lua_State* state = nullptr;
  bool armed = false;
  int* hook_count = nullptr;
};

void* limited_alloc(void* ud, void* block, std::size_t old_size, std::size_t new_size);

struct ScriptRuntime::Impl {
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  lua_State* state = nullptr;
  int apply_ref = LUA_NOREF;
  int self_ref = LUA_NOREF;
  int frame_ref = LUA_NOREF;  // the one "kv_frame_view" userdata, re-aimed at every run
  nlohmann::json params_schema = nlohmann::json::object();
  std::string name;
  MemoryAccount memory;
  LogSink log_sink;
  Options options;
  SensorSnapshot sensor;
  std::int64_t deadline_ns = 0;
  // Set by the runtime's owner from another thread to stop whatever the script is doing.
  const std::atomic<bool>* interrupt = nullptr;
  // Set once the budget error was raised: from then until the call returns, no code of the
  // script's runs (message handlers, pcall's caller, the error's __tostring).
  bool tripped = false;
  // Estimated nanoseconds of library work since the clock was last read.
  std::int64_t charged_ns = 0;
  // The instruction count the hook is installed with now.
  int hook_count = 0;
  // Bumped when a run ends: a view made in an earlier run no longer matches and is refused.
  std::uint64_t view_epoch = 1;
  // A parameter write that the script's code refused; the next run fails with it.
  std::string pending_error;
  // Set when the allocator refused a big block because filling it would pass the deadline;
  // Lua reports that as its memory error, which the call's failure then names as the budget's.
  bool budget_refused = false;
};

inline std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The Impl of a state (kept in the state's extra space for the hook's sake).
inline ScriptRuntime::Impl* impl_of(lua_State* L) {
  return *static_cast<ScriptRuntime::Impl**>(lua_getextraspace(L));
}

// The state whose budget is armed on this thread, null when none: for work that reaches no
// function of ours with its state (Lua's own string ordering calls only the C library). They
// live beside the program's strcoll, so that whatever arms a budget links that guard in too
// (nothing else names it: the C library's callers would not pull it out of the archive).
lua_State* armed_state_on_this_thread();
void set_armed_state_on_this_thread(lua_State* L);
// Clears the slot when it holds `L`.
void clear_armed_state_on_this_thread(lua_State* L);

// Every 1000 instructions while the script holds no big blocks, more often the more it holds
// (see hook_count_for); once the deadline has passed, on every instruction, so a script that
// catches the error with pcall meets it again at once.
void budget_hook(lua_State* L, lua_Debug* ar);
// The instruction count between two checks for `big_bytes` held in big blocks.
int hook_count_for(std::uint64_t big_bytes);
// Arms the hook with a deadline `ms` from now.
void arm_budget(ScriptRuntime::Impl& impl, std::int64_t ms);
void disarm_budget(ScriptRuntime::Impl& impl);
// True when the armed deadline has passed or the owner asked the script to stop; for C loops
// that run long.
bool budget_expired(lua_State* L);
// Raises "kv: budget exceeded" ("kv: interrupted" on the owner's request) and makes the hook
// fire on every instruction from here on.
[[noreturn]] void raise_budget_exceeded(lua_State* L);
// For library functions whose work grows with their arguments: adds the estimated time of the
// work about to be done and, once enough has gathered, reads the clock. Raises the budget
// error when the deadline has passed, or when the work could not end before it.
void charge_work(lua_State* L, std::int64_t estimated_ns);
// True after the budget error was raised in the current call.
bool budget_tripped(lua_State* L);

// Appends Lua's traceback to an error message (a non-string error through __tostring).
int traceback_handler(lua_State* L);

// A view object as Lua holds it: what it refers to and the run it belongs to. A null `live`
// means the object owns its storage and never goes stale.
struct ViewRef {
  void* target = nullptr;
  const std::uint64_t* live = nullptr;
  std::uint64_t epoch = 0;
};

// A buffer as Lua holds it. A clone keeps its elements in the same Lua allocation, right
// after this header, so its memory counts against the state's cap and needs no finaliser.
struct BufferRef {
  ViewRef view;
  std::size_t size = 0;
};

inline bool view_is_live(const ViewRef& ref) {
  return ref.live == nullptr || *ref.live == ref.epoch;
}

// Metatable names.
inline constexpr const char* kBufU8 = "kv_buf_u8";
inline constexpr const char* kBufU16 = "kv_buf_u16";
inline constexpr const char* kBufF32 = "kv_buf_f32";
inline constexpr const char* kFrameView = "kv_frame_view";
inline constexpr const char* kEchoesView = "kv_echoes_view";
inline constexpr const char* kIoView = "kv_io_view";
inline constexpr const char* kIoInputs = "kv_io_inputs";
inline constexpr const char* kIoOutputs = "kv_io_outputs";

template <typename T>
struct BufferType;
template <>
struct BufferType<std::uint8_t> {
  static constexpr const char* name = kBufU8;
};
template <>
struct BufferType<std::uint16_t> {
  static constexpr const char* name = kBufU16;
};
template <>
struct BufferType<float> {
  static constexpr const char* name = kBufF32;
};

// Pushes a buffer over foreign storage that belongs to the current run.
template <typename T>
void push_borrowed_buffer(lua_State* L, T* data, std::size_t size);

// Installers, in the order the runtime calls them.
void install_buffer_bindings(lua_State* L);  // the buffer types and kv.buffer
void install_io_bindings(lua_State* L);
void install_frame_bindings(lua_State* L);  // "kv_frame_view" and "kv_echoes_view"
void install_sensor_and_time(lua_State* L, const SensorSnapshot& sensor);
void install_log_and_debug(lua_State* L);
// The pattern functions of the string library, bounded by the budget.
void install_bounded_patterns(lua_State* L);
// table.sort, with a default comparison that runs under the budget.
void install_bounded_sort(lua_State* L);
// The table functions, string.rep and the other functions whose work grows with an argument,
// a length or a __len result, bounded by the budget and the memory cap; pcall and xpcall that
// let no script code run after the budget error.
void install_bounded_library(lua_State* L);

// A metatable for a view type: __index, __newindex, __len when given, __metatable locked,
// and a separate plain global table of the type's name (not the metatable, so a script
// cannot reach the metatable's fields through it).
void new_view_type(lua_State* L, const char* name, lua_CFunction index, lua_CFunction newindex,
                   lua_CFunction len);

// Converts one Lua value for the parameter schema (integers kept at 64 bits).
nlohmann::json lua_value_to_json(lua_State* L, int index);

// The bounded converter of kv.debug.dump and state snapshots. Reads tables raw (no
// metamethods run) and calls nothing in Lua that can raise.
struct DumpBudget;
nlohmann::json dump_value(lua_State* L, int index, int depth, DumpBudget& budget);
nlohmann::json dump_value(lua_State* L, int index);

// Text of print/kv.log arguments from `first` to the top, joined by tabs.
std::string format_log_args(lua_State* L, int first);

// Rounds a double to an integer without undefined behaviour for NaN or huge values.
std::int64_t round_to_int64(double value);
// Narrows to float without undefined behaviour for values past the float range.
float to_float(double value);

}  // namespace kv::lua
