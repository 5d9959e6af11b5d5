// The annotation texts that describe what a transformer script may use. Their wording is what
// completion and hover show, so doc lines are written for the script author.

#include "lua/api_annotation_texts.h"

namespace kv::lua {

// The parser in api_annotations.cpp reads this text line by line, so its layout matters. A doc
// line has exactly three dashes and stands above its `function` line; blank lines between them do
// no harm, but a `--` comment or a plain statement such as `kv.log = {}` drops the doc lines
// gathered so far. The first doc line becomes the summary, so it should make sense alone. From
// `---@param out kv_buffer?` come the name `out`, the type `kv_buffer` and the optional mark.
// `function kv.buffer.min(a, b, out) end` is filed under the table `kv.buffer` as `min`. `print`
// has no dot and gets an empty table name.
const std::string_view kKvAnnotationText = R"lua(---@meta kv
-- The host-bound API of a transformer script.
local kv = {}

---@class kv.log
kv.log = {}

---Logs an info-level message into the row console.
---@param ... any  values are stringified and tab-joined
function kv.log.info(...) end

---Logs a warning into the row console.
---@param ... any
function kv.log.warn(...) end

---Logs an error into the row console. Does NOT raise — the script continues.
---@param ... any
function kv.log.error(...) end

---@class kv.debug
kv.debug = {}

---Cycle-safe, depth-capped, byte-capped pretty-print of any Lua value.
---Output is sent to the row console at info level.
---@param value any
function kv.debug.dump(value) end

---@class kv.time
kv.time = {}

---Monotonic timestamp in microseconds. Suitable for measuring intervals.
---@return integer  microseconds since an unspecified origin
function kv.time.now_us() end

---@class kv.sensor
---@field step_count integer # number of angular samples per scan
---@field angle_min_rad number # angle of step 1, radians
---@field angle_max_rad number # angle of the final step, radians
---@field step_angle_rad number # angle delta between consecutive steps
---@field max_range_mm integer # sensor's maximum reportable distance in mm
kv.sensor = {}

---@class kv.buffer
kv.buffer = {}

---Allocate a new buffer that is a copy of `b`. Length and element type match.
---@param b kv_buffer
---@return kv_buffer
function kv.buffer.clone(b) end

---Copy `src` into `dst` element-wise. Both buffers must be the same shape;
---mismatched lengths raise a Lua error.
---@param src kv_buffer
---@param dst kv_buffer
function kv.buffer.copy(src, dst) end

---Set every element of `b` to `v`. Floating buffers store `v` as-is;
---integer buffers round to nearest.
---@param b kv_buffer
---@param v number
function kv.buffer.fill(b, v) end

---Zero every element outside `[lo, hi]`. Useful for masking range gates.
---@param b kv_buffer
---@param lo number
---@param hi number
function kv.buffer.clamp(b, lo, hi) end

---Pairwise minimum into `out` (or `a` in-place if `out` is omitted).
---@param a kv_buffer
---@param b kv_buffer
---@param out kv_buffer?
function kv.buffer.min(a, b, out) end

---Pairwise maximum into `out` (or `a` in-place if `out` is omitted).
---@param a kv_buffer
---@param b kv_buffer
---@param out kv_buffer?
function kv.buffer.max(a, b, out) end

---Per-element mean across `list` (a 1-indexed Lua table of buffers).
---`opts.skip_zero = true` excludes zero-valued samples from the average.
---@param dst kv_buffer
---@param list kv_buffer[]
---@param opts table?
function kv.buffer.mean_into(dst, list, opts) end

---Apply `fn(value, index_1based)` to each element; return the new value.
---Returning nil leaves the element unchanged.
---@param b kv_buffer
---@param fn function
function kv.buffer.map(b, fn) end

---Aliased to `kv.log.info` inside the sandbox.
---@param ... any
function print(...) end
)lua";

// Field and operator lines belong to the nearest `---@class` above them, so those of `frame`,
// `kv_buffer` and `kv_echoes` must stay under their own class line, and before the first
// `function` line, which ends the class. The first `#` starts a description: `len: integer` is
// parsed as the operator and everything after that `#`, including the one in `#buf`, is
// description. `index(integer): number` gives the name `index`, the argument `integer` and the
// result `number`. An operator takes one argument at most, as a comma inside the parentheses is
// refused with a warning, so `new_index` lists just its index.
const std::string_view kFrameAnnotationText = R"lua(---@meta frame
-- The scan frame handed to M.apply(self, frame).

---@class frame
---@field distances kv_buffer # u16 distances in mm; 0 = no return
---@field intensities kv_buffer # u16 intensities, 0..max
---@field step_count integer # number of angular samples
---@field captured_at_us integer # monotonic timestamp in microseconds
---@field source_id integer # synthetic id of the source emitter
---@field echoes kv_echoes # multi-return data (see kv_echoes class)

---@class kv_buffer
---@operator len: integer # `#buf` returns element count
---@operator index(integer): number # `buf[i]` reads element (1-based)
---@operator new_index(integer): number # `buf[i] = v` writes element (1-based)

---@class kv_echoes
---@field active integer # number of meaningful echo slots in this frame (0..3)
---@field max_slots integer # always 3 — every step has 3 slots even when only one is valid
local kv_echoes = {}

---Number of valid echoes for `step` (0 if no return at this step).
---@param step integer  # 1-based step index
---@return integer
function kv_echoes.count(step) end

---Distance for slot `slot` of step `step`, in millimetres. 0 means no return.
---@param step integer  # 1-based step index
---@param slot integer  # 1..3
---@return integer
function kv_echoes.distance(step, slot) end

---Intensity for slot `slot` of step `step`.
---@param step integer
---@param slot integer
---@return integer
function kv_echoes.intensity(step, slot) end

---World-space x of slot `slot` of step `step`, in metres (sensor frame).
---@param step integer
---@param slot integer
---@return number
function kv_echoes.position_x(step, slot) end

---World-space y of slot `slot` of step `step`, in metres (sensor frame).
---@param step integer
---@param slot integer
---@return number
function kv_echoes.position_y(step, slot) end
)lua";

// A function's parameters come from the `---@param` lines above it, in their order; the names
// inside the parentheses of the header are not read. For `math.atan` both must therefore be kept
// in step by hand, `y` before `x`. Everything after `---@class` is taken as the class name, so
// nothing else may follow it on that line. A function without doc lines, such as `math.abs`, gets
// an empty summary. Since this text is merged last and lookups return the first match, a function
// declared here under a name that an earlier text already uses would not be found by name.
const std::string_view kStdlibAnnotationText = R"lua(---@meta stdlib
-- The part of the standard library that scripts are expected to use.

---@class math
---@field pi number
---@field huge number
local math = {}

---@param x number
---@return number
function math.abs(x) end

---@param x number
---@return integer
function math.floor(x) end

---@param x number
---@return integer
function math.ceil(x) end

---@param ... number
---@return number
function math.min(...) end

---@param ... number
---@return number
function math.max(...) end

---@param x number
---@return number
function math.sqrt(x) end

---@param x number
---@return number
function math.sin(x) end

---@param x number
---@return number
function math.cos(x) end

---@param y number
---@param x number
---@return number
function math.atan(y, x) end

---@class string
local string = {}

---@param s string
---@return integer
function string.len(s) end

---@param s string
---@return string
function string.upper(s) end

---@param s string
---@return string
function string.lower(s) end

---@param fmt string
---@param ... any
---@return string
function string.format(fmt, ...) end

---@param s string
---@param i integer
---@param j integer?
---@return string
function string.sub(s, i, j) end

---@class table
local table = {}

---@param t table
---@param sep string?
---@return string
function table.concat(t, sep) end

---@param t table
---@param v any
function table.insert(t, v) end

---@param t table
---@param i integer?
function table.remove(t, i) end

---@param v any
---@return string
function tostring(v) end

---@param v any
---@param base integer?
---@return number
function tonumber(v, base) end

---@param v any
---@return string
function type(v) end

---Iterates integer-keyed table entries 1..n.
---@param t table
function ipairs(t) end

---Iterates all table entries in unspecified order.
---@param t table
function pairs(t) end

---@param v       any  condition; raises if falsy
---@param message any?
function assert(v, message) end
)lua";

}  // namespace kv::lua
