/*
 * Holds the Lua sources of the ready-made scripts as constant text and exposes them as a table,
 * with icon and description looked up by id. Each script builds a table `M` with `params`, `init`
 * and `apply` and returns it; those that filter change the frame's distances in place. Scripts
 * that share a helper are cut into two parts, and JoinedText puts the helper between them, because
 * the first part declares `M` and the second calls the helper. Filters that compare neighbouring
 * steps read from a clone, so a step already rewritten does not influence the next one. State kept
 * between frames lives on `self`.
 */
#include "lua/lua_templates.h"

namespace kv::editor {
namespace {

// Joins constant texts at compile time. The templates share some Lua helpers, but each
// script must stay one self-contained text.
template <const std::string_view&... Parts>
struct JoinedText {
  static constexpr std::size_t kSize = (Parts.size() + ... + 0);
  // One byte longer than the text. The array starts zeroed and the loop writes kSize characters,
  // so the last byte stays 0 and the storage is also a valid C string.
  static constexpr std::array<char, kSize + 1> kStorage = [] {
    std::array<char, kSize + 1> out{};
    std::size_t pos = 0;
    // Parts are copied in argument order, so the order in the template argument list is the order
    // in the finished script.
    for (const auto part : {Parts...}) {
      for (const char c : part) out[pos++] = c;
    }
    return out;
  }();
  // Leaves out the closing zero byte. The storage is a static member, so the view stays valid for
  // the whole run of the program.
  static constexpr std::string_view value{kStorage.data(), kSize};
};

// Supplies both update_tables and `M.init`, so it must come after `local M = {}`, and a script
// that includes it must not define another `M.init`, which would replace this one and leave cos_t
// and sin_t nil. Entry i holds the angle of step i, with step 1 at angle_min_rad. When the count
// shrinks, say from 1000 to 800, entries 1000 down to 801 are removed; otherwise `#state.cos_t`
// would never equal n and the tables would be rebuilt on each frame.
constexpr std::string_view kTrigTables =
    R"lua(-- Cosine and sine of every step's angle, rebuilt when the step count changes.
local function update_tables(state, n)
  if #state.cos_t == n then
    return
  end
  for i = 1, n do
    local theta = kv.sensor.angle_min_rad + (i - 1) * kv.sensor.step_angle_rad
    state.cos_t[i] = math.cos(theta)
    state.sin_t[i] = math.sin(theta)
  end
  for i = #state.cos_t, n + 1, -1 do
    state.cos_t[i] = nil
    state.sin_t[i] = nil
  end
end

function M.init(self)
  self.cos_t = {}
  self.sin_t = {}
end
)lua";

// Sorts in place and touches nothing beyond `count`. Callers reuse one table for all steps, so
// entries left over from a fuller window may follow and must be ignored. For 5, 2, 9 the 2 is held
// in `v`, 5 moves up one place and 2 lands in front; 9 then stays where it is.
constexpr std::string_view kSortNumbers =
    R"lua(-- Insertion sort of values[1..count]; windows hold at most 21 values.
local function sort_numbers(values, count)
  for a = 2, count do
    local v = values[a]
    local b = a - 1
    while b >= 1 and values[b] > v do
      values[b + 1] = values[b]
      b = b - 1
    end
    values[b + 1] = v
  end
end
)lua";

// Ring buffer state for the scripts that look at several frames: `head` is the slot the next frame
// goes into, `size` the number of slots in use, and `length` the step count the stored frames
// share. Init sets `length` to 0, so the first non-empty frame differs from it and triggers a
// reset to its own length. It defines `M.init`, so it has to follow the declaration of `M`, and
// `reset` must precede `apply` because a Lua local is visible only after its declaration.
constexpr std::string_view kRingReset = R"lua(local function reset(state, length)
  state.history = {}
  state.head = 1
  state.size = 0
  state.length = length
end

function M.init(self)
  reset(self, 0)
end
)lua";

// A newly added Lua stage starts with this text, and the row replaces it without asking, so
// its bytes must not change.
constexpr std::string_view kBlank =
    "\nlocal M = {}\nM.params = {}\nfunction M.init(self) end\nfunction M.apply(self, frame) "
    "end\nreturn M\n";

// Both hooks are present but empty. The Lua comments in the text are part of the script that the
// user gets to see, so they describe the frame for a script author.
constexpr std::string_view kPassthrough =
    R"lua(-- Passthrough: hands every frame on unchanged. A starting point that compiles.
--
-- What apply(self, frame) can work with:
--   frame.distances    writable buffer of 16-bit distances in mm, indexed 1..n; 0 = no return
--   frame.intensities  writable buffer of 16-bit intensities, indexed 1..n
--   frame.step_count   n, the number of angular steps in this frame
local M = {}
M.name = "Passthrough (Lua)"
M.params = {}

function M.init(self)
end

function M.apply(self, frame)
end

return M
)lua";

// Ends before any function, so that the ring helper can define `reset` and `M.init` on the `M`
// declared here.
constexpr std::string_view kMovingAveragePart0 =
    R"lua(-- Moving Average: each step becomes the mean of its non-zero values over the last
-- `window` frames, the current frame included. Steps without a return stay without one.
local M = {}
M.name = "Moving Average (Lua)"
M.params = {
  window = { type = "int", default = 5, min = 1, max = 64, label = "Window" },
}

)lua";
// The frame is cloned first because mean_into writes its result into frame.distances, while the
// history must keep the measured values. With a window of 3 the head runs 1, 2, 3, 1, so the
// fourth frame overwrites the first. The stored frames reach the mean out of time order, which
// does not matter for a mean. A step that reads 1000, 0, 1010 averages 1005, as the zero is
// skipped. The last loop puts 0 back where the current frame had no return, since the mean would
// otherwise fill that step from older frames.
constexpr std::string_view kMovingAveragePart1 = R"lua(
function M.apply(self, frame)
  local w = self.params.window
  local current = kv.buffer.clone(frame.distances)
  -- Frames of another length cannot be averaged with the stored ones.
  if #current ~= self.length then
    reset(self, #current)
  end
  self.history[self.head] = current
  self.head = (self.head % w) + 1
  self.size = math.min(self.size + 1, w)
  local list = {}
  for k = 1, self.size do
    list[k] = self.history[k]
  end
  kv.buffer.mean_into(frame.distances, list, { skip_zero = true })
  for i = 1, #current do
    if current[i] == 0 then
      frame.distances[i] = 0
    end
  end
end

return M
)lua";
// The order is fixed: declaration of `M`, then `reset` and `M.init`, then the `apply` that calls
// `reset`.
constexpr std::string_view kMovingAverage =
    JoinedText<kMovingAveragePart0, kRingReset, kMovingAveragePart1>::value;

// Keeps no state between frames. The limits are read from the parameters on each call and handed
// to kv.buffer.clamp, which does the whole job on the frame's own buffer.
constexpr std::string_view kThresholdClamp =
    R"lua(-- Threshold Clamp: zeroes every distance outside [min_mm, max_mm].
local M = {}
M.name = "Threshold Clamp (Lua)"
M.params = {
  min_mm = { type = "int", default = 60, min = 0, max = 65535, label = "Min (mm)" },
  max_mm = { type = "int", default = 30000, min = 0, max = 65535, label = "Max (mm)" },
}

function M.init(self)
end

function M.apply(self, frame)
  kv.buffer.clamp(frame.distances, self.params.min_mm, self.params.max_mm)
end

return M
)lua";

constexpr std::string_view kMcvLayerFilter =
    R"lua(-- MCV Layer Filter: the Orvane MCV-1K answers each scan command with three replies, one per
-- vertical layer, and puts the layer index (0, 1 or 2) in the two low bits of every step's
-- intensity. This keeps one layer and zeroes the distances of the other two.
local M = {}
M.name = "MCV Layer Filter (Lua)"
M.params = {
  layer = { type = "int", default = 1, min = 1, max = 3, label = "Layer (1-3)" },
}

function M.init(self)
end

function M.apply(self, frame)
  local m = math.min(#frame.distances, #frame.intensities)
  -- A frame without intensities carries no layer bits: leave it alone.
  if m == 0 then
    return
  end
  local target = math.floor(self.params.layer) - 1
  for i = 1, m do
    if (math.floor(frame.intensities[i]) & 3) ~= target then
      frame.distances[i] = 0
    end
  end
end

return M
)lua";

// Declares `M` and its parameters only; `reset` and `M.init` follow from the ring helper.
constexpr std::string_view kTemporalAveragePart0 =
    R"lua(-- Temporal Average: each step becomes the floor of the mean of the same step in up to
-- `window` earlier frames. Past samples without a return, or further than threshold_mm from
-- the current value (0 = no limit), are left out; a frame is never part of its own mean.
local M = {}
M.name = "Temporal Average (Lua)"
M.params = {
  window = { type = "int", default = 5, min = 1, max = 64, label = "Window" },
  threshold_mm = { type = "int", default = 100, min = 0, max = 65535, label = "Threshold (mm, 0 = off)" },
}

)lua";
// The frame is stored after the averaging loop, which is what keeps it out of its own mean. What
// is stored is the clone of the input and not the averaged result, so smoothing does not feed on
// itself. Take a current value of 1000, a threshold of 100 and past samples 950, 0, 1200, 1020:
// the zero and 1200 drop out, and (950 + 1020) // 2 gives 985. A step with no usable past sample
// keeps its value, so the first frame after a reset passes unchanged, and a step that reads 0 now
// stays 0.
constexpr std::string_view kTemporalAveragePart1 = R"lua(
function M.apply(self, frame)
  local w = self.params.window
  local t = self.params.threshold_mm
  local current = kv.buffer.clone(frame.distances)
  local n = #current
  if n ~= self.length then
    reset(self, n)
  end
  for i = 1, n do
    local c = current[i]
    if c ~= 0 then
      local sum = 0
      local count = 0
      for k = 1, self.size do
        local p = self.history[k][i]
        if p ~= 0 and (t == 0 or math.abs(p - c) <= t) then
          sum = sum + p
          count = count + 1
        end
      end
      if count > 0 then
        frame.distances[i] = sum // count
      end
    end
  end
  self.history[self.head] = current
  self.head = (self.head % w) + 1
  self.size = math.min(self.size + 1, w)
end

return M
)lua";
constexpr std::string_view kTemporalAverage =
    JoinedText<kTemporalAveragePart0, kRingReset, kTemporalAveragePart1>::value;

// Declares no `M.init`, because the trigonometry helper joined after this part brings its own.
constexpr std::string_view kNearestNeighborPart0 =
    R"lua(-- Nearest Neighbor: drops a point unless at least min_neighbors other points of the
-- search window lie within radius_pct percent of its range, measured in the scan plane.
local M = {}
M.name = "Nearest Neighbor (Lua)"
M.params = {
  min_neighbors = { type = "int", default = 3, min = 1, max = 64, label = "Min Neighbors" },
  radius_pct = { type = "float", default = 5.0, min = 0.1, max = 100.0, label = "Radius % of Range" },
  subset_range = { type = "int", default = 100, min = 1, max = 2000, label = "Search Window (steps)" },
}

)lua";
// Each point and its candidates are turned into x and y with the tables, and squared lengths are
// compared to avoid a square root. The radius grows with range: at 2000 mm and 5 percent it is 100
// mm. The search runs `span` steps to either side and is cut off at the scan ends, without
// wrapping round. A point therefore has at most 2 * span candidates, so a span of 1 with 3 needed
// neighbours drops all points. Reading from the clone matters here, since a point dropped earlier
// must still count as a neighbour of later ones.
constexpr std::string_view kNearestNeighborPart1 = R"lua(
function M.apply(self, frame)
  local n = math.min(frame.step_count, #frame.distances)
  if n == 0 then
    return
  end
  update_tables(self, n)
  local input = kv.buffer.clone(frame.distances)
  local needed = self.params.min_neighbors
  local pct = self.params.radius_pct
  local span = math.floor(self.params.subset_range)
  for i = 1, n do
    local di = input[i]
    if di ~= 0 then
      local xi = di * self.cos_t[i]
      local yi = di * self.sin_t[i]
      local r = di * pct / 100
      local count = 0
      local j = math.max(1, i - span)
      local last = math.min(n, i + span)
      -- Counting stops once the point has enough neighbours.
      while j <= last and count < needed do
        local dj = input[j]
        if j ~= i and dj ~= 0 then
          local dx = dj * self.cos_t[j] - xi
          local dy = dj * self.sin_t[j] - yi
          if dx * dx + dy * dy <= r * r then
            count = count + 1
          end
        end
        j = j + 1
      end
      if count < needed then
        frame.distances[i] = 0
      end
    end
  end
end

return M
)lua";
// The tables must come before `apply`, which calls update_tables.
constexpr std::string_view kNearestNeighbor =
    JoinedText<kNearestNeighborPart0, kTrigTables, kNearestNeighborPart1>::value;

constexpr std::string_view kStepAveragePart0 =
    R"lua(-- Step Average: a step becomes the floor of the mean of itself and its non-zero neighbours
-- within `window` steps, but only when every one of them lies within threshold_mm of it in
-- the scan plane; a step near an edge keeps its value.
local M = {}
M.name = "Step Average (Lua)"
M.params = {
  window = { type = "int", default = 3, min = 1, max = 64, label = "Window (steps)" },
  threshold_mm = { type = "int", default = 50, min = 0, max = 65535, label = "Threshold (mm)" },
}

)lua";
// The threshold is squared once and compared with squared distances in the plane. The step itself
// is part of its window at distance 0, so `valid` is at least 1 and the division is defined.
// Readings 1000, 1010, 1021 that all lie close enough give 3031 // 3 = 1010. One neighbour beyond
// the threshold makes `invalid` non-zero and the step keeps its value, while zero neighbours count
// for neither side. At the scan ends the window is simply shorter.
constexpr std::string_view kStepAveragePart1 = R"lua(
function M.apply(self, frame)
  local n = math.min(frame.step_count, #frame.distances)
  if n == 0 then
    return
  end
  update_tables(self, n)
  local input = kv.buffer.clone(frame.distances)
  local w = math.floor(self.params.window)
  local limit = self.params.threshold_mm * self.params.threshold_mm
  for i = 1, n do
    local di = input[i]
    if di ~= 0 then
      local xi = di * self.cos_t[i]
      local yi = di * self.sin_t[i]
      local sum = 0
      local valid = 0
      local invalid = 0
      for j = math.max(1, i - w), math.min(n, i + w) do
        local dj = input[j]
        if dj ~= 0 then
          local dx = dj * self.cos_t[j] - xi
          local dy = dj * self.sin_t[j] - yi
          if dx * dx + dy * dy <= limit then
            sum = sum + dj
            valid = valid + 1
          else
            invalid = invalid + 1
          end
        end
      end
      if invalid == 0 and valid > 0 then
        frame.distances[i] = sum // valid
      end
    end
  end
end

return M
)lua";
constexpr std::string_view kStepAverage =
    JoinedText<kStepAveragePart0, kTrigTables, kStepAveragePart1>::value;

// Ends before `M.init`, which this script defines itself because the sorting helper has none.
constexpr std::string_view kMedianPart0 =
    R"lua(-- Median: every step, zero steps included, becomes the median of the non-zero distances in
-- the window centred on it, when at least half the window has a return. Rejects isolated
-- spikes and fills single dropouts.
local M = {}
M.name = "Median (Lua)"
M.params = {
  window = { type = "int", default = 5, min = 3, max = 21, label = "Window (steps, odd)" },
}

)lua";
// An even window is raised to the next odd one so that it has a centre; the cap of 21 is odd, so
// it is not exceeded. A window of 5 reaches 2 steps to each side and needs 3 returns. At the scan
// ends the window shrinks but that requirement does not: step 1 sees only steps 1 to 3, and all of
// them must have returns. For an even count the upper of the two middle values is taken, so 100,
// 200, 300, 400 gives 300 and the result is a distance that was really measured.
constexpr std::string_view kMedianPart1 = R"lua(
function M.init(self)
end

function M.apply(self, frame)
  local n = math.min(frame.step_count, #frame.distances)
  if n == 0 then
    return
  end
  local window = math.max(1, math.min(21, math.floor(self.params.window)))
  if window % 2 == 0 then
    window = window + 1
  end
  if window == 1 then
    return
  end
  local half = window // 2
  local required = (window + 1) // 2
  local input = kv.buffer.clone(frame.distances)
  local values = {}
  for i = 1, n do
    local count = 0
    for j = math.max(1, i - half), math.min(n, i + half) do
      local v = input[j]
      if v ~= 0 then
        count = count + 1
        values[count] = v
      end
    end
    if count >= required then
      sort_numbers(values, count)
      frame.distances[i] = values[count // 2 + 1]
    end
  end
end

return M
)lua";
constexpr std::string_view kMedian = JoinedText<kMedianPart0, kSortNumbers, kMedianPart1>::value;

// Declares the parameters; their ranges are enforced again in `apply`, which clamps both before
// use.
constexpr std::string_view kHampelPart0 =
    R"lua(-- Hampel: a step whose distance lies more than n_sigma robust deviations (1.4826 times the
-- median absolute deviation) from the median of its window is replaced by that median.
-- Edges survive because the median follows them.
local M = {}
M.name = "Hampel (Lua)"
M.params = {
  window = { type = "int", default = 7, min = 3, max = 21, label = "Window (steps, odd)" },
  n_sigma = { type = "float", default = 3.0, min = 1.0, max = 10.0, label = "n sigma" },
}

)lua";
// For a centre of 1500 among 1000, 1002, 1004, 1006, 1008, 1010 the median is 1006 and the median
// deviation 4, so sigma is about 5.93. The centre is 494 away, more than 3 * 5.93, and becomes
// 1006. If more than half of the window is equal, sigma is 0 and a centre that differs at all is
// replaced. `centre` is kept apart because sorting loses its position. Fewer than three returns
// decide nothing, and a zero centre stays zero. An even count can give a median ending in .5,
// hence the rounding before it is stored.
constexpr std::string_view kHampelPart1 = R"lua(
-- Median of sorted[1..count]: the middle value, or the mean of the two middle values.
local function median_of(sorted, count)
  if count % 2 == 1 then
    return sorted[(count + 1) // 2]
  end
  return (sorted[count // 2] + sorted[count // 2 + 1]) / 2
end

function M.init(self)
end

function M.apply(self, frame)
  local n = math.min(frame.step_count, #frame.distances)
  if n == 0 then
    return
  end
  local window = math.max(3, math.min(21, math.floor(self.params.window)))
  if window % 2 == 0 then
    window = window + 1
  end
  local half = window // 2
  local n_sigma = math.max(1.0, math.min(10.0, self.params.n_sigma))
  local input = kv.buffer.clone(frame.distances)
  local values = {}
  local deviations = {}
  for i = 1, n do
    local centre = input[i]
    if centre ~= 0 then
      local count = 0
      for j = math.max(1, i - half), math.min(n, i + half) do
        local v = input[j]
        if v ~= 0 then
          count = count + 1
          values[count] = v
        end
      end
      if count >= 3 then
        sort_numbers(values, count)
        local m = median_of(values, count)
        for k = 1, count do
          deviations[k] = math.abs(values[k] - m)
        end
        sort_numbers(deviations, count)
        local sigma = 1.4826 * median_of(deviations, count)
        if math.abs(centre - m) > n_sigma * sigma then
          frame.distances[i] = math.max(0, math.min(65535, math.floor(m + 0.5)))
        end
      end
    end
  end
end

return M
)lua";
constexpr std::string_view kHampel = JoinedText<kHampelPart0, kSortNumbers, kHampelPart1>::value;

constexpr std::string_view kShadowPart0 =
    R"lua(-- Shadow: removes mixed pixels and grazing-angle returns. Seen from a point, a neighbour that
-- lies almost along the beam (the angle between the beam and the line to the neighbour is
-- below min_angle_deg) marks a surface the beam only grazes, or a point smeared between a
-- foreground and a background edge. Flagged points are zeroed after the whole scan was looked at.
local M = {}
M.name = "Shadow (Lua)"
M.params = {
  min_angle_deg = { type = "float", default = 10.0, min = 1.0, max = 89.0, label = "Min angle (deg)" },
  neighbors = { type = "int", default = 1, min = 1, max = 4, label = "Neighbors" },
}

)lua";
// The vector to the neighbour is split into a part along the beam and a part across it. Absolute
// values keep the angle between 0 and 90 degrees, and the two-argument atan copes with an `along`
// of 0. With beams 0.25 degrees apart and ranges of 1000 and 1200 mm, the near point sees about
// 200 along and 5.2 across, roughly 1.5 degrees, and is flagged; the far point sees nearly the
// same and goes too. Indices are clamped to the scan, and the `j ~= i` test skips a clamped index
// that lands on the point itself.
constexpr std::string_view kShadowPart1 = R"lua(
function M.apply(self, frame)
  local n = math.min(frame.step_count, #frame.distances)
  if n == 0 then
    return
  end
  update_tables(self, n)
  local input = kv.buffer.clone(frame.distances)
  local min_angle = self.params.min_angle_deg
  local reach = math.floor(self.params.neighbors)
  local flagged = {}
  local flagged_count = 0
  for i = 1, n do
    local di = input[i]
    if di ~= 0 then
      local ci = self.cos_t[i]
      local si = self.sin_t[i]
      local hit = false
      local k = -reach
      while k <= reach and not hit do
        local j = math.max(1, math.min(n, i + k))
        local dj = input[j]
        if k ~= 0 and j ~= i and dj ~= 0 then
          local dx = dj * self.cos_t[j] - di * ci
          local dy = dj * self.sin_t[j] - di * si
          local along = dx * ci + dy * si
          local across = dx * si - dy * ci
          local angle = math.atan(math.abs(across), math.abs(along)) * 180 / math.pi
          if angle < min_angle then
            hit = true
          end
        end
        k = k + 1
      end
      if hit then
        flagged_count = flagged_count + 1
        flagged[flagged_count] = i
      end
    end
  end
  for f = 1, flagged_count do
    frame.distances[flagged[f]] = 0
  end
end

return M
)lua";
constexpr std::string_view kShadow = JoinedText<kShadowPart0, kTrigTables, kShadowPart1>::value;

// The weights are exponentials written as powers of EULER, with the constant factors worked out
// once per frame. The window reaches three sigma: 9 steps for a sigma of 3, where the step weight
// is down to about 0.011. With a range sigma of 50 mm, a neighbour 50 mm off weighs 0.61 and one
// 200 mm off 0.0003. The centre weighs 1, so the sum of weights cannot vanish. Steps without a
// return are neither filled nor counted, and the result is rounded and held within 16 bits.
constexpr std::string_view kBilateral =
    R"lua(-- Bilateral: each step becomes a weighted mean of its non-zero neighbours, weighted by a
-- Gaussian of the step distance (sigma_step) times a Gaussian of the range difference
-- (sigma_range_mm). Neighbours across an edge weigh almost nothing, so edges stay sharp.
local M = {}
M.name = "Bilateral (Lua)"
M.params = {
  sigma_step = { type = "float", default = 3.0, min = 0.5, max = 15.0, label = "Sigma (steps)" },
  sigma_range_mm = { type = "float", default = 50.0, min = 5.0, max = 500.0, label = "Sigma (range mm)" },
}

local EULER = 2.718281828459045

function M.init(self)
end

function M.apply(self, frame)
  local n = math.min(frame.step_count, #frame.distances)
  if n == 0 then
    return
  end
  local sigma_step = self.params.sigma_step
  local sigma_range = self.params.sigma_range_mm
  local inv_s = 0.5 / (sigma_step * sigma_step)
  local inv_r = 0.5 / (sigma_range * sigma_range)
  local radius = math.ceil(3 * sigma_step)
  local input = kv.buffer.clone(frame.distances)
  for i = 1, n do
    local c = input[i]
    if c ~= 0 then
      local weight_sum = 0
      local value_sum = 0
      for j = math.max(1, i - radius), math.min(n, i + radius) do
        local v = input[j]
        if v ~= 0 then
          local weight = EULER ^ (-(j - i) * (j - i) * inv_s) * EULER ^ (-(v - c) * (v - c) * inv_r)
          weight_sum = weight_sum + weight
          value_sum = value_sum + weight * v
        end
      end
      if weight_sum > 0.000000001 then
        frame.distances[i] = math.max(0, math.min(65535, math.floor(value_sum / weight_sum + 0.5)))
      end
    end
  end
end

return M
)lua";

// Offsets are taken from the window centre, so the fitted value there is a fixed weighted sum of
// the readings. The weights depend on window and order alone and are solved again only when one of
// these changes. Window 5 with order 2 gives -3, 12, 17, 12, -3, each over 35; they add up to 1,
// so a constant distance is kept. Weights can be negative, which is why the result is clamped to
// 0..65535. A window of 9 leaves the first and last 4 steps untouched. If no solution exists,
// identity weights pass the readings through.
constexpr std::string_view kSavitzkyGolay =
    R"lua(-- Savitzky-Golay: fits a polynomial of degree poly_order to the window centred on each step
-- by least squares and takes its value at the centre. Smooths noise while keeping the shape
-- of curves. Steps too near either end, and windows holding a zero, are left alone.
local M = {}
M.name = "Savitzky-Golay (Lua)"
M.params = {
  window = { type = "int", default = 9, min = 5, max = 31, label = "Window (odd)" },
  poly_order = { type = "int", default = 2, min = 1, max = 4, label = "Polynomial order" },
}

-- The smoothing weights for window w and degree p: the first row of the inverse of the normal
-- matrix, solved by Gaussian elimination with partial pivoting. Nil when the matrix is singular.
local function solve_coefficients(w, p)
  local c = w // 2
  local size = p + 1
  local rows = {}
  for r = 0, p do
    local row = {}
    for q = 0, p do
      local s = 0
      for k = 0, w - 1 do
        s = s + (k - c) ^ (r + q)
      end
      row[q + 1] = s
    end
    if r == 0 then
      row[size + 1] = 1
    else
      row[size + 1] = 0
    end
    rows[r + 1] = row
  end
  for col = 1, size do
    local pivot = col
    for r = col + 1, size do
      if math.abs(rows[r][col]) > math.abs(rows[pivot][col]) then
        pivot = r
      end
    end
    if math.abs(rows[pivot][col]) < 0.000000000000000001 then
      return nil
    end
    local swap = rows[col]
    rows[col] = rows[pivot]
    rows[pivot] = swap
    for r = col + 1, size do
      local factor = rows[r][col] / rows[col][col]
      for q = col, size + 1 do
        rows[r][q] = rows[r][q] - factor * rows[col][q]
      end
    end
  end
  local x = {}
  for r = size, 1, -1 do
    local s = rows[r][size + 1]
    for q = r + 1, size do
      s = s - rows[r][q] * x[q]
    end
    x[r] = s / rows[r][r]
  end
  local coefficients = {}
  for k = 0, w - 1 do
    local s = 0
    for q = 0, p do
      s = s + x[q + 1] * (k - c) ^ q
    end
    coefficients[k + 1] = s
  end
  return coefficients
end

-- Weights that leave every step as it is.
local function identity_coefficients(w)
  local coefficients = {}
  for k = 1, w do
    coefficients[k] = 0
  end
  coefficients[w // 2 + 1] = 1
  return coefficients
end

function M.init(self)
  self.coefficients = nil
  self.cached_window = 0
  self.cached_order = 0
end

function M.apply(self, frame)
  local n = math.min(frame.step_count, #frame.distances)
  if n == 0 then
    return
  end
  local w = math.floor(self.params.window)
  if w % 2 == 0 then
    w = w + 1
  end
  w = math.max(5, math.min(31, w))
  local p = math.max(1, math.min(4, w - 1, math.floor(self.params.poly_order)))
  if n < w then
    return
  end
  if self.coefficients == nil or w ~= self.cached_window or p ~= self.cached_order then
    self.coefficients = solve_coefficients(w, p) or identity_coefficients(w)
    self.cached_window = w
    self.cached_order = p
  end
  local c = w // 2
  local input = kv.buffer.clone(frame.distances)
  for i = c + 1, n - c do
    local s = 0
    local complete = true
    for k = 1, w do
      local v = input[i - c - 1 + k]
      if v == 0 then
        complete = false
        break
      end
      s = s + self.coefficients[k] * v
    end
    if complete then
      frame.distances[i] = math.max(0, math.min(65535, math.floor(s + 0.5)))
    end
  end
end

return M
)lua";

// Works in place without a clone: only zero steps are written, and both ends of a run are measured
// returns, so a filled value does not become the end of another run. A gap of 3 between 1000 and
// 1400 is split into 4 equal parts and filled with 1100, 1200, 1300. The outer loop resumes behind
// the run, so a long gap is walked once and left as it is. Interpolation is over the step index,
// not along a straight line in the plane.
constexpr std::string_view kDropoutInterp =
    R"lua(-- Dropout Interp: fills each run of at most max_gap no-return steps that has returns on both
-- sides by linear interpolation between them. Runs touching either end of the scan stay empty;
-- a filled step is never zero.
local M = {}
M.name = "Dropout Interp (Lua)"
M.params = {
  max_gap = { type = "int", default = 3, min = 1, max = 20, label = "Max gap (steps)" },
}

function M.init(self)
end

function M.apply(self, frame)
  local max_gap = math.max(1, math.min(20, math.floor(self.params.max_gap)))
  local d = frame.distances
  local n = #d
  local i = 1
  while i <= n do
    if d[i] == 0 then
      local lo = i
      while i <= n and d[i] == 0 do
        i = i + 1
      end
      local hi = i - 1
      local length = hi - lo + 1
      if lo > 1 and hi < n and length <= max_gap then
        local a = d[lo - 1]
        local b = d[hi + 1]
        for k = lo, hi do
          local v = a + ((k - lo + 1) / (length + 1)) * (b - a)
          d[k] = math.max(1, math.min(65535, math.floor(v + 0.5)))
        end
      end
    else
      i = i + 1
    end
  end
end

return M
)lua";

// Ties picker data to a template by id, so the lookup does not rely on the two tables having the
// same order.
struct MetaEntry {
  std::string_view id;
  LuaTemplateMeta meta;
};

// The ids must be spelled as in lua_templates, since the compiler does not compare the tables. A
// row too many fails to compile, but a missing row only leaves an entry with an empty id at the
// end, and its template is then not found by the lookup.
const std::array<MetaEntry, kLuaTemplateCount> kMetadata = {{
    {"blank", {"\uE873", "Empty scaffold. Just init/apply hooks."}},
    {"passthrough", {"\uE915", "Identity. A starting point that compiles."}},
    {"moving_average", {"\uE922", "Rolling mean over a configurable window."}},
    {"threshold_clamp", {"\uE41C", "Zero distances outside [min, max]."}},
    {"mcv_layer_filter", {"\uE53B", "Orvane MCV-1K. Pick one of three layers."}},
    {"temporal_average", {"\uE922", "Rolling N-frame mean. Smooths frame-to-frame noise."}},
    {"nearest_neighbor", {"\uE1B8", "Drop points lacking enough close neighbors in XY space."}},
    {"step_average",
     {"\uE429", "Average each step over its window neighbors when they cluster tightly."}},
    {"median", {"\uEF4F", "Rolling 1D median over the step ring. Rejects salt-pepper spikes."}},
    {"hampel", {"\uE2BD", "MAD-gated outlier replacement. Edge-preserving spike removal."}},
    {"shadow", {"\uE8F5", "Grazing-angle / mixed-pixel removal. Orvane's #1 cleanup filter."}},
    {"bilateral", {"\uE53B", "Range-aware Gaussian smoother. Smooths noise, keeps edges."}},
    {"savitzky_golay", {"\uEBBB", "Polynomial smoothing that preserves shape curvature."}},
    {"dropout_interp", {"\uF108", "Linearly interpolate short runs of no-return distances."}},
}};

}  // namespace

// The header's extern declaration gives this const array external linkage, so the include above is
// needed for other files to link to it. The texts are views of the constants above and nothing is
// copied.
const std::array<LuaTemplate, kLuaTemplateCount> lua_templates = {{
    {"blank", "Blank", kBlank},
    {"passthrough", "Passthrough", kPassthrough},
    {"moving_average", "Moving Average", kMovingAverage},
    {"threshold_clamp", "Threshold Clamp", kThresholdClamp},
    {"mcv_layer_filter", "MCV Layer Filter", kMcvLayerFilter},
    {"temporal_average", "Temporal Average", kTemporalAverage},
    {"nearest_neighbor", "Nearest Neighbor", kNearestNeighbor},
    {"step_average", "Step Average", kStepAverage},
    {"median", "Median", kMedian},
    {"hampel", "Hampel", kHampel},
    {"shadow", "Shadow", kShadow},
    {"bilateral", "Bilateral", kBilateral},
    {"savitzky_golay", "Savitzky-Golay", kSavitzkyGolay},
    {"dropout_interp", "Dropout Interp", kDropoutInterp},
}};

// The texts go in as they stand, with their own line breaks and indentation. The parameter entry
// ends in a comma so that it can sit among other entries of `M.params`.
const std::array<LuaSnippet, kLuaSnippetCount> lua_quick_api_snippets = {{
    {"params", "Parameter", "Add an M.params entry.",
     "window = { type = \"int\", default = 5, min = 1, max = 64, label = \"Window\" },\n"},
    {"init", "M.init", "Initialize per-script state.",
     "function M.init(self)\n    self.history = {}\nend\n"},
    {"apply", "M.apply", "Process each scan frame.",
     "function M.apply(self, frame)\n    -- mutate frame.distances or frame.intensities "
     "here\nend\n"},
    {"scan_loop", "Scan loop", "Loop over every scan step.",
     "for i = 1, frame.step_count do\n    local distance = frame.distances[i]\n    if distance ~= "
     "0 then\n"
     "        -- work with distance\n    end\nend\n"},
    {"log_info", "Log info", "Write to the row console.",
     "kv.log.info(\"distance\", frame.distances[1])\n"},
    {"buffer_clone", "Buffer clone", "Copy distances before in-place edits.",
     "local input = kv.buffer.clone(frame.distances)\nkv.buffer.copy(input, frame.distances)\n"},
}};

// A plain walk over the table. The pointer leads into static data: it stays valid for the whole
// run and the caller must not free it.
const LuaTemplateMeta* lua_template_metadata(std::string_view id) {
  for (const auto& entry : kMetadata) {
    if (entry.id == id) return &entry.meta;
  }
  return nullptr;
}

}  // namespace kv::editor
