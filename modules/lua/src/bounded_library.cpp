// The standard functions whose work grows with an argument, a length or a __len result, bounded
// by the script's time budget and memory cap.
//
// The instruction hook never fires while a library function loops in C: table.move over 2^31
// indices, string.rep of an empty string two billion times, table.insert at the front of a
// table whose __len claims 2^62 elements. The table functions and string.rep are written out
// here, behaving as the library's own, but look at the clock as they loop and refuse up front
// a result the memory cap could not hold. The other functions that walk their string arguments
// (format, pack, lower, ...) keep the library's code behind a wrapper that weighs the work
// first: it raises the budget error at once when the work could not end before the deadline.
//
// pcall and xpcall are replaced too: once the budget error has been raised, neither a message
// handler nor the code after a pcall may run, or a script could catch the error and go on.
//
// Lua's errors unwind with longjmp through these frames: everything here is plain data.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lua_internal.h"

namespace kv::lua {
namespace {

// Elements moved between two looks at the clock.
constexpr lua_Integer kElementsBetweenChecks = 1024;
// Bytes written between two looks at the clock.
constexpr std::size_t kBytesBetweenChecks = 1u << 20;
// A conservative cost of parsing a format or a number on a busy machine, nanoseconds per byte
// (copying into a new string costs kCopyNsPerByte).
constexpr std::int64_t kParseNsPerByte = 6;
// Growing the stack for a long list of results and filling it, nanoseconds per value.
constexpr std::int64_t kPushNsPerValue = 20;
// The largest string the library builds (as its own MAXSIZE).
constexpr std::size_t kMaxStringSize = INT_MAX;

constexpr int kTabR = 1;
constexpr int kTabW = 2;
constexpr int kTabL = 4;
constexpr int kTabRW = kTabR | kTabW;

void check_budget(lua_State* L) {
  if (budget_expired(L)) raise_budget_exceeded(L);
}

std::uint64_t memory_room(lua_State* L) {
  ScriptRuntime::Impl* impl = impl_of(L);
  if (impl == nullptr) return std::numeric_limits<std::uint64_t>::max();
  const MemoryAccount& account = impl->memory;
  const std::uint64_t used = std::min(account.bytes_in_use, account.memory_limit_bytes);
  return account.memory_limit_bytes - used;
}

// Raises Lua's own memory error (no message handler, no traceback) when `bytes` more would
// not fit under the cap.
void reserve_memory(lua_State* L, std::size_t bytes) {
  const std::uint64_t room = memory_room(L);
  if (bytes <= room || room >= (std::uint64_t{1} << 60)) return;
  // One byte more than the cap allows: the allocator refuses it and Lua raises its memory
  // error as for any other allocation.
  lua_newuserdatauv(L, static_cast<std::size_t>(room) + 1, 0);
  lua_pop(L, 1);  // a collection freed enough after all
}

// Raises the memory error again as Lua's own (a plain lua_error would give it a traceback).
int raise_memory_error(lua_State* L) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint64_t room = memory_room(L);
    if (room >= (std::uint64_t{1} << 60)) break;
    reserve_memory(L, static_cast<std::size_t>(room) + 1);
  }
  lua_pushliteral(L, "not enough memory");
  return lua_error(L);
}

bool check_field(lua_State* L, const char* key, int n) {
  lua_pushstring(L, key);
  return lua_rawget(L, -n) != LUA_TNIL;
}

// A table, or a value whose metatable gives what the operation needs (as the library checks).
void check_table(lua_State* L, int arg, int what) {
  if (lua_type(L, arg) == LUA_TTABLE) return;
  int n = 1;
  if (lua_getmetatable(L, arg) && (!(what & kTabR) || check_field(L, "__index", ++n)) &&
      (!(what & kTabW) || check_field(L, "__newindex", ++n)) &&
      (!(what & kTabL) || check_field(L, "__len", ++n))) {
    lua_pop(L, n);
  } else {
    luaL_checktype(L, arg, LUA_TTABLE);
  }
}

lua_Integer length_of(lua_State* L, int arg, int what) {
  check_table(L, arg, what | kTabL);
  return luaL_len(L, arg);
}

// Counts loop steps and looks at the clock every kElementsBetweenChecks of them.
struct StepCounter {
  lua_Integer steps = 0;
  void step(lua_State* L) {
    if (++steps % kElementsBetweenChecks == 0) check_budget(L);
  }
};

int table_insert(lua_State* L) {
  lua_Integer e = length_of(L, 1, kTabRW);
  e = static_cast<lua_Integer>(static_cast<lua_Unsigned>(e) + 1u);
  lua_Integer pos = 0;
  switch (lua_gettop(L)) {
    case 2:
      pos = e;
      break;
    case 3: {
      pos = luaL_checkinteger(L, 2);
      luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2,
                    "position out of bounds");
      StepCounter counter;
      for (lua_Integer i = e; i > pos; i--) {
        counter.step(L);
        lua_geti(L, 1, i - 1);
        lua_seti(L, 1, i);
      }
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_seti(L, 1, pos);
  return 0;
}

int table_remove(lua_State* L) {
  const lua_Integer size = length_of(L, 1, kTabRW);
  lua_Integer pos = luaL_optinteger(L, 2, size);
  if (pos != size) {
    // (The library names argument 1 here; so does this.)
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                  "position out of bounds");
  }
  lua_geti(L, 1, pos);
  StepCounter counter;
  for (; pos < size; pos++) {
    counter.step(L);
    lua_geti(L, 1, pos + 1);
    lua_seti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_seti(L, 1, pos);
  return 1;
}

int table_move(lua_State* L) {
  const lua_Integer f = luaL_checkinteger(L, 2);
  const lua_Integer e = luaL_checkinteger(L, 3);
  const lua_Integer t = luaL_checkinteger(L, 4);
  const int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
  check_table(L, 1, kTabR);
  check_table(L, tt, kTabW);
  if (e >= f) {
    luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
    const lua_Integer n = e - f + 1;
    luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
    StepCounter counter;
    if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
      for (lua_Integer i = 0; i < n; i++) {
        counter.step(L);
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    } else {
      for (lua_Integer i = n - 1; i >= 0; i--) {
        counter.step(L);
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    }
  }
  lua_pushvalue(L, tt);
  return 1;
}

void add_field(lua_State* L, luaL_Buffer* b, lua_Integer i) {
  lua_geti(L, 1, i);
  if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
               static_cast<LUAI_UACINT>(i));
  }
  luaL_addvalue(b);
}

int table_concat(lua_State* L) {
  luaL_Buffer b;
  lua_Integer last = length_of(L, 1, kTabR);
  std::size_t lsep = 0;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  lua_Integer i = luaL_optinteger(L, 3, 1);
  last = luaL_optinteger(L, 4, last);
  luaL_buffinit(L, &b);
  StepCounter counter;
  for (; i < last; i++) {
    counter.step(L);
    add_field(L, &b, i);
    luaL_addlstring(&b, sep, lsep);
  }
  if (i == last) add_field(L, &b, i);
  luaL_pushresult(&b);
  return 1;
}

int table_unpack(lua_State* L) {
  lua_Integer i = luaL_optinteger(L, 2, 1);
  const lua_Integer e = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkinteger(L, 3);
  if (i > e) return 0;
  lua_Unsigned n = static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(i);
  if (n >= static_cast<unsigned int>(INT_MAX)) return luaL_error(L, "too many results to unpack");
  // Growing the stack for a million values is itself work the loop's checks do not see.
  charge_work(L, static_cast<std::int64_t>(n) * kPushNsPerValue);
  if (!lua_checkstack(L, static_cast<int>(++n))) {
    return luaL_error(L, "too many results to unpack");
  }
  StepCounter counter;
  for (; i < e; i++) {
    counter.step(L);
    lua_geti(L, 1, i);
  }
  lua_geti(L, 1, e);
  return static_cast<int>(n);
}

int string_rep(lua_State* L) {
  std::size_t l = 0;
  std::size_t lsep = 0;
  const char* s = luaL_checklstring(L, 1, &l);
  lua_Integer n = luaL_checkinteger(L, 2);
  const char* sep = luaL_optlstring(L, 3, "", &lsep);
  if (n <= 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (l + lsep < l || l + lsep > kMaxStringSize / static_cast<std::size_t>(n)) {
    return luaL_error(L, "resulting string too large");
  }
  const std::size_t total =
      static_cast<std::size_t>(n) * l + static_cast<std::size_t>(n - 1) * lsep;
  if (total == 0) {  // nothing to repeat, however often
    lua_pushliteral(L, "");
    return 1;
  }
  // The buffer and the string made from it.
  reserve_memory(L, total + (total >= LUAL_BUFFERSIZE ? total : 0));
  charge_work(L, static_cast<std::int64_t>(total) * kCopyNsPerByte);
  luaL_Buffer b;
  char* p = luaL_buffinitsize(L, &b, total);
  std::size_t next_check = kBytesBetweenChecks;
  std::size_t written = 0;
  while (n-- > 1) {
    std::memcpy(p, s, l);
    p += l;
    if (lsep > 0) {
      std::memcpy(p, sep, lsep);
      p += lsep;
    }
    written += l + lsep;
    if (written >= next_check) {
      next_check = written + kBytesBetweenChecks;
      check_budget(L);
    }
  }
  std::memcpy(p, s, l);
  luaL_pushresultsize(&b, total);
  return 1;
}

// table.sort with a comparison written in C would sort a table whose __len is huge without
// ever reaching the hook: the comparison is called from Lua instead.
int sort_with_lua_comparison(lua_State* L) {
  if (lua_iscfunction(L, 2)) {
    lua_pushvalue(L, lua_upvalueindex(2));  // function(cmp) return function(a, b) ... end end
    lua_pushvalue(L, 2);
    lua_call(L, 1, 1);
    lua_replace(L, 2);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The library's own code behind a weighing wrapper. Upvalue 1 is the library function, 2 its
// cost per byte of string arguments, 3 its name as a global ("string.format"), 4 whether it
// is string.pack.
//
// The library function is called from C here, so the errors it raises itself would name it '?'
// and carry no position; the message handler gives them the name and the caller's position the
// library would have given. Errors from deeper down (a __tostring) pass unchanged.

int weighed_call(lua_State* L);

int rename_error(lua_State* L) {
  // Levels: 0 this handler, 1 the function that raised, 2 the wrapper, 3 the wrapper's caller.
  lua_Debug raised;
  lua_Debug wrapper;
  lua_settop(L, 1);
  if (lua_type(L, 1) != LUA_TSTRING || !lua_getstack(L, 1, &raised) ||
      !lua_getstack(L, 2, &wrapper)) {
    return 1;
  }
  lua_getinfo(L, "f", &raised);
  lua_getinfo(L, "fn", &wrapper);
  const bool own = lua_tocfunction(L, -1) == weighed_call && lua_getupvalue(L, -1, 1) != nullptr &&
                   lua_rawequal(L, -1, -3);
  if (!own) {
    lua_settop(L, 1);
    return 1;
  }
  const char* name = wrapper.name;
  const bool method = name != nullptr && std::strcmp(wrapper.namewhat, "method") == 0;
  if (name == nullptr) {
    lua_getupvalue(L, -2, 3);
    name = lua_tostring(L, -1);
  }
  const char* message = lua_tostring(L, 1);
  luaL_where(L, 3);
  const char* where = lua_tostring(L, -1);
  constexpr const char* kBadArgument = "bad argument #";
  constexpr const char* kUnnamed = " to '?' (";
  if (name != nullptr && std::strncmp(message, kBadArgument, std::strlen(kBadArgument)) == 0) {
    char* end = nullptr;
    long arg = std::strtol(message + std::strlen(kBadArgument), &end, 10);
    if (end != nullptr && std::strncmp(end, kUnnamed, std::strlen(kUnnamed)) == 0) {
      const char* extra = end + std::strlen(kUnnamed);  // the reason and ")"
      if (method && --arg == 0) {
        lua_pushfstring(L, "%scalling '%s' on bad self (%s", where, name, extra);
        return 1;
      }
      lua_pushfstring(L, "%sbad argument #%d to '%s' (%s", where, static_cast<int>(arg), name,
                      extra);
      return 1;
    }
  }
  lua_pushfstring(L, "%s%s", where, message);
  return 1;
}

// string.pack: a "c" option pads its string to the size the format gives, so the output can
// be far longer than the arguments.
std::size_t pack_padding(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  std::size_t length = 0;
  const char* format = lua_tolstring(L, 1, &length);
  std::size_t padding = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (format[i] != 'c') continue;
    std::size_t size = 0;
    while (i + 1 < length && format[i + 1] >= '0' && format[i + 1] <= '9') {
      size = std::min<std::size_t>(size * 10 + static_cast<std::size_t>(format[++i] - '0'),
                                   kMaxStringSize);
    }
    padding = std::min<std::size_t>(padding + size, kMaxStringSize);
  }
  return padding;
}

int weighed_call(lua_State* L) {
  const int args = lua_gettop(L);
  std::int64_t bytes = args;
  for (int i = 1; i <= args; ++i) {
    if (lua_type(L, i) == LUA_TSTRING) bytes += static_cast<std::int64_t>(lua_rawlen(L, i));
  }
  if (lua_toboolean(L, lua_upvalueindex(4))) {
    const std::size_t padding = pack_padding(L);
    reserve_memory(L, padding);
    bytes += static_cast<std::int64_t>(padding);
  }
  charge_work(L, bytes * lua_tointeger(L, lua_upvalueindex(2)));
  lua_pushcfunction(L, rename_error);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_rotate(L, 1, 2);
  const int status = lua_pcall(L, args, LUA_MULTRET, 1);
  if (status == LUA_ERRMEM && !budget_tripped(L)) return raise_memory_error(L);
  if (status != LUA_OK) return lua_error(L);
  return lua_gettop(L) - 1;
}

void weigh(lua_State* L, int table, const char* prefix, const char* name,
           std::int64_t ns_per_byte) {
  if (lua_getfield(L, table, name) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return;
  }
  lua_pushinteger(L, ns_per_byte);
  lua_pushfstring(L, "%s%s", prefix, name);
  lua_pushboolean(L, std::strcmp(prefix, "string.") == 0 && std::strcmp(name, "pack") == 0);
  lua_pushcclosure(L, weighed_call, 4);
  lua_setfield(L, table, name);
}

// ---------------------------------------------------------------------------------------------

int guarded_pcall(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushboolean(L, 1);
  lua_insert(L, 1);
  const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 0);
  if (status != LUA_OK) {
    if (budget_tripped(L)) return lua_error(L);
    lua_pushboolean(L, 0);
    lua_pushvalue(L, -2);
    return 2;
  }
  return lua_gettop(L);
}

// The script's message handler (upvalue 1), skipped once the budget error was raised: Lua
// runs a handler for an error raised in the hook with the hook off.
int guarded_handler(lua_State* L) {
  if (budget_tripped(L)) return 1;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

int guarded_xpcall(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, guarded_handler, 1);
  lua_replace(L, 2);
  lua_pushboolean(L, 1);
  lua_pushvalue(L, 1);
  lua_rotate(L, 3, 2);
  const int status = lua_pcall(L, n - 2, LUA_MULTRET, 2);
  if (status != LUA_OK) {
    if (budget_tripped(L)) return lua_error(L);
    lua_pushboolean(L, 0);
    lua_pushvalue(L, -2);
    return 2;
  }
  return lua_gettop(L) - 2;
}

}  // namespace

void install_bounded_library(lua_State* L) {
  lua_pushcfunction(L, guarded_pcall);
  lua_setglobal(L, "pcall");
  lua_pushcfunction(L, guarded_xpcall);
  lua_setglobal(L, "xpcall");
  lua_pushglobaltable(L);
  weigh(L, lua_gettop(L), "", "tonumber", kParseNsPerByte);
  lua_pop(L, 1);

  if (lua_getglobal(L, LUA_TABLIBNAME) == LUA_TTABLE) {
    static const luaL_Reg kTable[] = {{"insert", table_insert}, {"remove", table_remove},
                                      {"move", table_move},     {"concat", table_concat},
                                      {"unpack", table_unpack}, {nullptr, nullptr}};
    luaL_setfuncs(L, kTable, 0);
    const int table = lua_gettop(L);
    weigh(L, table, "table.", "pack", kCopyNsPerByte);
    // table.sort as installed before (the bounded default comparison), with a C comparison
    // moved into Lua.
    lua_getfield(L, table, "sort");
    constexpr const char* kWrap =
        "return function(cmp) return function(a, b) return cmp(a, b) end end";
    if (luaL_loadbufferx(L, kWrap, std::strlen(kWrap), "=table.sort", "t") != LUA_OK) {
      lua_error(L);
    }
    lua_call(L, 0, 1);
    lua_pushcclosure(L, sort_with_lua_comparison, 2);
    lua_setfield(L, table, "sort");
  }
  lua_pop(L, 1);

  if (lua_getglobal(L, LUA_STRLIBNAME) == LUA_TTABLE) {
    const int string = lua_gettop(L);
    lua_pushcfunction(L, string_rep);
    lua_setfield(L, string, "rep");
    for (const char* name : {"byte", "char", "lower", "upper", "reverse", "sub"}) {
      weigh(L, string, "string.", name, kCopyNsPerByte);
    }
    for (const char* name : {"format", "pack", "packsize", "unpack"}) {
      weigh(L, string, "string.", name, kParseNsPerByte);
    }
  }
  lua_pop(L, 1);

  // Arithmetic on strings converts them in the string metatable's metamethods.
  lua_pushliteral(L, "");
  if (lua_getmetatable(L, -1)) {
    const int meta = lua_gettop(L);
    for (const char* name :
         {"__add", "__sub", "__mul", "__div", "__mod", "__pow", "__unm", "__idiv"}) {
      weigh(L, meta, "", name, kParseNsPerByte);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

}  // namespace kv::lua
