// string.find, string.match, string.gmatch and string.gsub with the standard pattern
// language, counted against the script's time budget.
//
// The library's own matcher runs in C, where the instruction hook never fires, and a pattern
// such as ".-.-.-.-x" backtracks through a long subject for far longer than any budget. These
// versions match exactly as the library does but count their steps and stop with
// "kv: budget exceeded" once the deadline has passed.
//
// table.sort is wrapped for the same reason: without a comparison function it compares in C.
//
// Every object here is plain data: Lua's errors unwind with longjmp through these frames.

#include <cctype>
#include <cstddef>
#include <cstring>

#include "lua_internal.h"

namespace kv::lua {
namespace {

// Limit on nested calls to match, and so on C stack use. matchdepth counts down from it: 200 calls
// can be open at once, and the next one raises "pattern too complex".
constexpr int kMaxCalls = 200;
constexpr int kMaxCaptures = 32;
constexpr char kEsc = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
// Both marks are negative so that they can share the len field with real lengths: a closed capture
// has len >= 0, an open "(" holds kCapUnfinished and a "()" holds kCapPosition.
constexpr std::ptrdiff_t kCapUnfinished = -1;
constexpr std::ptrdiff_t kCapPosition = -2;
// Steps between two looks at the clock.
constexpr std::uint64_t kCheckEvery = 16384;

// State of one search. The pointers borrow the bytes of Lua strings, which must stay reachable
// while the state is used. Only the capture entries below level mean anything.
struct MatchState {
  const char* src_init;
  const char* src_end;
  const char* p_end;
  lua_State* L;
  int matchdepth;
  int level;
  struct {
    const char* init;
    std::ptrdiff_t len;
  } capture[kMaxCaptures];
  std::uint64_t steps;
  std::uint64_t next_check;
};

unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

// Adds weight to the step count and reads the clock only once next_check is reached. The next
// check is set from the current count, so one heavy step that overshoots causes a single look, not
// several.
void tick(MatchState* ms, std::uint64_t weight = 1) {
  ms->steps += weight;
  if (ms->steps < ms->next_check) return;
  ms->next_check = ms->steps + kCheckEvery;
  if (budget_expired(ms->L)) raise_budget_exceeded(ms->L);
}

const char* match(MatchState* ms, const char* s, const char* p);

// Turns the digit of a back reference into an index: '1' gives 0, while '0' gives -1 and is
// refused. A capture that is still open is refused too, since it has no length yet.
int check_capture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) {
    return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
  }
  return l;
}

// Searches from the newest capture down, so a ")" closes the innermost open one. In "((a)b)" the
// first ")" closes index 1 and the second closes index 0.
int capture_to_close(MatchState* ms) {
  int level = ms->level;
  for (level--; level >= 0; level--) {
    if (ms->capture[level].len == kCapUnfinished) return level;
  }
  return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position just past one single-character item, where a repetition mark may stand: for
// "%a+" the result points at '+'. Reading at p_end is allowed because Lua keeps a NUL after a
// string's bytes.
const char* class_end(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      // The body runs before the test for ']', so a ']' that comes first in the set is an ordinary
      // member: "[]]" and "[^]]" are both complete sets.
      do {
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == kEsc && p < ms->p_end) p++;
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

// The lower-case letter picks the test and an upper-case one inverts it, so "%D" is any non-digit.
// Anything that names no class stands for itself, as in "%.", and returns before the inversion.
int match_class(int c, int cl) {
  int res;
  switch (std::tolower(cl)) {
    case 'a':
      res = std::isalpha(c);
      break;
    case 'c':
      res = std::iscntrl(c);
      break;
    case 'd':
      res = std::isdigit(c);
      break;
    case 'g':
      res = std::isgraph(c);
      break;
    case 'l':
      res = std::islower(c);
      break;
    case 'p':
      res = std::ispunct(c);
      break;
    case 's':
      res = std::isspace(c);
      break;
    case 'u':
      res = std::isupper(c);
      break;
    case 'w':
      res = std::isalnum(c);
      break;
    case 'x':
      res = std::isxdigit(c);
      break;
    default:
      return cl == c;
  }
  if (std::isupper(cl)) res = !res;
  return res;
}

// Expects p at '[' and ec at the closing ']'. sig is the answer for a member, so '^' only swaps
// the two results. A '-' makes a range only with a character on both sides: in "[a-]" the test p +
// 2 < ec fails and '-' is compared literally.
int match_bracket_class(int c, const char* p, const char* ec) {
  int sig = 1;
  if (*(p + 1) == '^') {
    sig = 0;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (match_class(c, uchar(*p))) return sig;
    } else if (*(p + 1) == '-' && (p + 2 < ec)) {
      p += 2;
      if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
    } else if (uchar(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

int single_match(MatchState* ms, const char* s, const char* p, const char* ep) {
  if (s >= ms->src_end) return 0;
  const int c = uchar(*s);
  switch (*p) {
    case '.':
      return 1;
    case kEsc:
      return match_class(c, uchar(*(p + 1)));
    case '[':
      return match_bracket_class(c, p, ep - 1);
    default:
      return uchar(*p) == c;
  }
}

// p points at the two delimiters after "%b". For "(a(b)c)" the count goes 1, 2, 1, 0, and the
// result is the position after the last ")".
const char* match_balance(MatchState* ms, const char* s, const char* p) {
  if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (s >= ms->src_end || *s != *p) return nullptr;
  const char b = *p;
  const char e = *(p + 1);
  int cont = 1;
  while (++s < ms->src_end) {
    tick(ms);
    // The closing delimiter is tested first, so that with equal delimiters, as in "%b''", the
    // second one closes the run instead of nesting deeper.
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

// Takes as many repetitions as it can, then gives them back one by one until the rest of the
// pattern, after the mark at ep, fits. For "a*ab" on "aaab", i starts at 3 and fails, then i = 2
// leaves "ab" and succeeds.
const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  std::ptrdiff_t i = 0;
  while (single_match(ms, s + i, p, ep)) {
    tick(ms);
    i++;
  }
  while (i >= 0) {
    const char* res = match(ms, s + i, ep + 1);
    if (res != nullptr) return res;
    i--;
  }
  return nullptr;
}

// The opposite order to max_expand: the rest of the pattern is tried first and one more character
// is taken only when that fails. Each round is counted by the tick inside match.
const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    const char* res = match(ms, s, ep + 1);
    if (res != nullptr) return res;
    if (single_match(ms, s, p, ep)) {
      s++;
    } else {
      return nullptr;
    }
  }
}

// The capture is recorded before the rest is matched, because later items may close it or refer to
// it. On failure the level drops again, so a caller that backtracks finds the captures as they
// were.
const char* start_capture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
  const int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = match(ms, s, p);
  if (res == nullptr) ms->level--;
  return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
  const int l = capture_to_close(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = match(ms, s, p);
  // Reopens the capture, so that a shorter or longer repetition tried by a caller can close it at
  // another place.
  if (res == nullptr) ms->capture[l].len = kCapUnfinished;
  return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
  l = check_capture(ms, l);
  // A position capture's -2 becomes a huge unsigned value here, so the length test fails and a
  // back reference to "()" doesn't match.
  const auto len = static_cast<std::size_t>(ms->capture[l].len);
  if (static_cast<std::size_t>(ms->src_end - s) >= len &&
      std::memcmp(ms->capture[l].init, s, len) == 0) {
    return s + len;
  }
  return nullptr;
}

// Matches the pattern from p at exactly s and returns the end of the match, or nullptr. Items with
// no alternative left to try jump back to init instead of recursing, so a long plain pattern uses
// one level of depth; captures and repetitions recurse because they must undo or retry.
const char* match(MatchState* ms, const char* s, const char* p) {
  tick(ms);
  if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
init:
  if (p != ms->p_end) {
    switch (*p) {
      case '(':
        if (*(p + 1) == ')') {
          s = start_capture(ms, s, p + 2, kCapPosition);
        } else {
          s = start_capture(ms, s, p + 1, kCapUnfinished);
        }
        break;
      case ')':
        s = end_capture(ms, s, p + 1);
        break;
      case '$':
        // '$' is an anchor only as the last character of the pattern; elsewhere it is matched
        // literally.
        if ((p + 1) != ms->p_end) goto dflt;
        s = (s == ms->src_end) ? s : nullptr;
        break;
      case kEsc:
        switch (*(p + 1)) {
          case 'b':
            s = match_balance(ms, s, p + 2);
            if (s != nullptr) {
              p += 4;
              goto init;
            }
            break;
          case 'f': {
            p += 2;
            if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = class_end(ms, p);
            // "%f" consumes nothing: it needs a previous character outside the set and a current
            // one inside it. The start of the subject counts as '\0' before it, and at the end *s
            // reads the closing NUL, so "%f[%W]" can match after a final word.
            const char previous = (s == ms->src_init) ? '\0' : *(s - 1);
            if (!match_bracket_class(uchar(previous), p, ep - 1) &&
                match_bracket_class(uchar(*s), p, ep - 1)) {
              p = ep;
              goto init;
            }
            s = nullptr;
            break;
          }
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9':
            s = match_capture(ms, s, uchar(*(p + 1)));
            if (s != nullptr) {
              p += 2;
              goto init;
            }
            break;
          default:
            goto dflt;
        }
        break;
      default:
      dflt : {
        const char* ep = class_end(ms, p);
        if (!single_match(ms, s, p, ep)) {
          // These three marks accept zero repetitions, so the item is skipped and s stays put. '+'
          // is absent because it needs at least one.
          if (*ep == '*' || *ep == '?' || *ep == '-') {
            p = ep + 1;
            goto init;
          }
          s = nullptr;
        } else {
          switch (*ep) {
            case '?': {
              const char* res = match(ms, s + 1, ep + 1);
              if (res != nullptr) {
                s = res;
              } else {
                p = ep + 1;
                goto init;
              }
              break;
            }
            case '+':
              // single_match has already accepted the first character, so the expansion may add
              // zero more.
              s = max_expand(ms, s + 1, p, ep);
              break;
            case '*':
              s = max_expand(ms, s, p, ep);
              break;
            case '-':
              s = min_expand(ms, s, p, ep);
              break;
            default:
              s++;
              p = ep;
              // The jump to init bypasses the tick at the top of match, so single characters are
              // counted here.
              tick(ms);
              goto init;
          }
        }
        break;
      }
    }
  }
  ms->matchdepth++;
  return s;
}

// A plain search, counted by the bytes it compares.
const char* mem_find(MatchState* ms, const char* s1, std::size_t l1, const char* s2,
                     std::size_t l2) {
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  const char* init;
  l2--;
  // From here l2 is the length after the first byte and l1 the number of possible starts: 10 bytes
  // searched for 3 leave 8 starts.
  l1 = l1 - l2;
  while (l1 > 0 && (init = static_cast<const char*>(std::memchr(s1, *s2, l1))) != nullptr) {
    init++;
    // Long comparisons weigh more: one step, plus one for each full 64 bytes of the remainder.
    tick(ms, 1 + l2 / 64);
    if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
    l1 -= static_cast<std::size_t>(init - s1);
    s1 = init;
  }
  return nullptr;
}

// With no captures, index 0 stands for the whole match. For a position capture the integer is
// pushed on the Lua stack and kCapPosition returned, so callers must test for that before using
// the result as a length.
std::ptrdiff_t get_one_capture(MatchState* ms, int i, const char* s, const char* e,
                               const char** cap) {
  if (i >= ms->level) {
    if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
    *cap = s;
    return e - s;
  }
  const std::ptrdiff_t capl = ms->capture[i].len;
  *cap = ms->capture[i].init;
  if (capl == kCapUnfinished) {
    luaL_error(ms->L, "unfinished capture");
  } else if (capl == kCapPosition) {
    lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
  }
  return capl;
}

void push_one_capture(MatchState* ms, int i, const char* s, const char* e) {
  const char* cap;
  const std::ptrdiff_t l = get_one_capture(ms, i, s, e, &cap);
  if (l != kCapPosition) lua_pushlstring(ms->L, cap, static_cast<std::size_t>(l));
}

int push_captures(MatchState* ms, const char* s, const char* e) {
  // find passes a null s because it has already pushed the bounds, so a pattern without captures
  // adds nothing there.
  const int levels = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
  luaL_checkstack(ms->L, levels, "too many captures");
  for (int i = 0; i < levels; i++) push_one_capture(ms, i, s, e);
  return levels;
}

// strpbrk stops at a NUL, so each NUL-separated piece is searched in turn. For "a\0%" the second
// round starts at offset 2 and finds the '%'.
bool no_specials(const char* p, std::size_t l) {
  std::size_t upto = 0;
  do {
    if (std::strpbrk(p + upto, kSpecials) != nullptr) return false;
    upto += std::strlen(p + upto) + 1;
  } while (upto <= l);
  return true;
}

void prep_state(MatchState* ms, lua_State* L, const char* s, std::size_t ls, const char* p,
                std::size_t lp) {
  ms->L = L;
  ms->matchdepth = kMaxCalls;
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->p_end = p + lp;
  ms->level = 0;
  ms->steps = 0;
  ms->next_check = kCheckEvery;
}

void reprep_state(MatchState* ms) {
  ms->level = 0;
  // An error (the budget's included) can leave a stored iterator's depth short.
  ms->matchdepth = kMaxCalls;
}

// Gives a 1-based start. With a length of 5, -2 becomes 4 and -9 is clamped to 1. A positive value
// may lie beyond the end, which callers must check.
std::size_t pos_relative(lua_Integer pos, std::size_t len) {
  if (pos > 0) return static_cast<std::size_t>(pos);
  if (pos == 0) return 1;
  if (pos < -static_cast<lua_Integer>(len)) return 1;
  return len + static_cast<std::size_t>(pos) + 1;
}

int find_aux(lua_State* L, bool find) {
  std::size_t ls;
  std::size_t lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const std::size_t init = pos_relative(luaL_optinteger(L, 3, 1), ls) - 1;
  // init == ls is allowed, since an empty match can sit at the very end: finding "" in "abc" from
  // 4 gives 4 and 3.
  if (init > ls) {
    lua_pushnil(L);
    return 1;
  }
  MatchState ms;
  if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
    prep_state(&ms, L, s, ls, p, lp);
    const char* s2 = mem_find(&ms, s + init, ls - init, p, lp);
    if (s2 != nullptr) {
      lua_pushinteger(L, (s2 - s) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>((s2 - s) + static_cast<std::ptrdiff_t>(lp)));
      return 2;
    }
  } else {
    const char* s1 = s + init;
    const bool anchor = (*p == '^');
    if (anchor) {
      p++;
      lp--;
    }
    prep_state(&ms, L, s, ls, p, lp);
    // Also tries the position at src_end, where a pattern may match emptily. The step count
    // carries over from one start to the next, so many short attempts still reach the clock.
    do {
      reprep_state(&ms);
      const char* res = match(&ms, s1, p);
      if (res != nullptr) {
        if (find) {
          lua_pushinteger(L, (s1 - s) + 1);
          lua_pushinteger(L, res - s);
          return push_captures(&ms, nullptr, nullptr) + 2;
        }
        return push_captures(&ms, s1, res);
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  lua_pushnil(L);
  return 1;
}

int str_find(lua_State* L) { return find_aux(L, true); }
int str_match(lua_State* L) { return find_aux(L, false); }

struct GMatchState {
  const char* src;
  const char* p;
  const char* lastmatch;
  MatchState ms;
};

int gmatch_aux(lua_State* L) {
  auto* gm = static_cast<GMatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
  // An iterator can be resumed from another coroutine than the one that made it, so errors and
  // results must go to the current state.
  gm->ms.L = L;
  gm->ms.steps = 0;
  gm->ms.next_check = kCheckEvery;
  for (const char* src = gm->src; src <= gm->ms.src_end; src++) {
    reprep_state(&gm->ms);
    const char* e = match(&gm->ms, src, gm->p);
    // Refuses an empty match right where the last one ended. On "abc", "%a*" yields "abc" once,
    // and the empty match at the end is skipped.
    if (e != nullptr && e != gm->lastmatch) {
      gm->src = gm->lastmatch = e;
      return push_captures(&gm->ms, src, e);
    }
  }
  return 0;
}

int str_gmatch(lua_State* L) {
  std::size_t ls;
  std::size_t lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  std::size_t init = pos_relative(luaL_optinteger(L, 3, 1), ls) - 1;
  // Leaves just the two strings, so that the userdata lands at index 3 and the closure takes all
  // three as upvalues. Holding the strings there keeps the stored pointers valid.
  lua_settop(L, 2);
  auto* gm = static_cast<GMatchState*>(lua_newuserdatauv(L, sizeof(GMatchState), 0));
  // One past the end makes the first call of the iterator return nothing.
  if (init > ls) init = ls + 1;
  prep_state(&gm->ms, L, s, ls, p, lp);
  gm->src = s + init;
  gm->p = p;
  gm->lastmatch = nullptr;
  lua_pushcclosure(L, gmatch_aux, 3);
  return 1;
}

// Copies the replacement in stretches between '%' signs. For "<%1>" with capture "ab" it adds "<",
// then "ab", then continues with the one byte left, ">".
void add_s(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  std::size_t l;
  lua_State* L = ms->L;
  const char* news = lua_tolstring(L, 3, &l);
  const char* p;
  while ((p = static_cast<const char*>(std::memchr(news, kEsc, l))) != nullptr) {
    luaL_addlstring(b, news, static_cast<std::size_t>(p - news));
    p++;
    if (*p == kEsc) {
      luaL_addchar(b, *p);
    } else if (*p == '0') {
      luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
    } else if (std::isdigit(uchar(*p))) {
      const char* cap;
      const std::ptrdiff_t resl = get_one_capture(ms, *p - '1', s, e, &cap);
      if (resl == kCapPosition) {
        // get_one_capture left the position on top of the stack, and this moves it into the
        // buffer.
        luaL_addvalue(b);
      } else {
        luaL_addlstring(b, cap, static_cast<std::size_t>(resl));
      }
    } else {
      luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
    }
    l -= static_cast<std::size_t>(p + 1 - news);
    news = p + 1;
  }
  luaL_addlstring(b, news, l);
}

// Returns 1 if a replacement was added and 0 if the matched text was kept, which happens when the
// function or table gives nil or false.
int add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
  lua_State* L = ms->L;
  switch (tr) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = push_captures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      push_one_capture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default:
      add_s(ms, b, s, e);
      return 1;
  }
  if (!lua_toboolean(L, -1)) {
    // The value must go before the buffer is touched, because a luaL_Buffer may keep its own slot
    // on the stack and expects it on top.
    lua_pop(L, 1);
    luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
    return 0;
  }
  if (!lua_isstring(L, -1)) {
    return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
  return 1;
}

int str_gsub(lua_State* L) {
  std::size_t srcl;
  std::size_t lp;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const char* lastmatch = nullptr;
  const int tr = lua_type(L, 3);
  // The default is the largest possible count, an empty match at each byte and one at the end:
  // "x*" replaced by "-" in "ab" gives "-a-b-" and 3.
  const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  const bool anchor = (*p == '^');
  lua_Integer n = 0;
  int changed = 0;
  MatchState ms;
  luaL_Buffer b;
  luaL_argexpected(
      L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
      "string/function/table");
  luaL_buffinit(L, &b);
  if (anchor) {
    p++;
    lp--;
  }
  prep_state(&ms, L, src, srcl, p, lp);
  while (n < max_s) {
    reprep_state(&ms);
    const char* e = match(&ms, src, p);
    if (e != nullptr && e != lastmatch) {
      n++;
      changed = add_value(&ms, &b, src, e, tr) | changed;
      src = lastmatch = e;
    } else if (src < ms.src_end) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  // With nothing replaced, the original string is returned and the buffer is dropped.
  if (!changed) {
    lua_pushvalue(L, 1);
  } else {
    luaL_addlstring(&b, src, static_cast<std::size_t>(ms.src_end - src));
    luaL_pushresult(&b);
  }
  lua_pushinteger(L, n);
  return 2;
}

// table.sort(t [, comp]): without comp, the library's sort compares in C and a table that filled
// the memory cap takes a second or more; a comparison written in Lua keeps the hook running.
int bounded_sort(lua_State* L) {
  if (lua_isnoneornil(L, 2)) {
    // Drops an explicit nil, so that the Lua comparison from upvalue 2 becomes the second
    // argument.
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(2));
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 0);
  return 0;
}

}  // namespace

void install_bounded_sort(lua_State* L) {
  if (lua_getglobal(L, LUA_TABLIBNAME) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  lua_getfield(L, -1, "sort");
  constexpr const char* kLess = "return function(a, b) return a < b end";
  if (luaL_loadbufferx(L, kLess, std::strlen(kLess), "=table.sort", "t") != LUA_OK) {
    lua_error(L);
  }
  // Running the chunk leaves the comparison function above the library's sort, the order in which
  // bounded_sort expects its upvalues.
  lua_call(L, 0, 1);
  lua_pushcclosure(L, bounded_sort, 2);
  lua_setfield(L, -2, "sort");
  lua_pop(L, 1);
}

// Needs the string library to be open already, otherwise it changes nothing. The four entries are
// replaced inside the existing table, so the library's other functions remain.
void install_bounded_patterns(lua_State* L) {
  if (lua_getglobal(L, LUA_STRLIBNAME) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  static const luaL_Reg kFunctions[] = {{"find", str_find},
                                        {"match", str_match},
                                        {"gmatch", str_gmatch},
                                        {"gsub", str_gsub},
                                        {nullptr, nullptr}};
  luaL_setfuncs(L, kFunctions, 0);
  lua_pop(L, 1);
}

}  // namespace kv::lua
