/*
 * Draws the parameter fields of one filter stage and edits them straight in the stage's JSON.
 * draw_transformer_params first repairs the shape of the spec, then picks an editor by the type
 * string. The field editors read their keys through readers that put a default in place of an
 * unusable value, and write when a widget reports a change, so they leave a parameter alone until
 * it is edited. The clamp range editor also needs its RangeEditBase to live on between frames,
 * since it holds the opposite bound while the user types.
 */
#include "panels/transformer_params_editors.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "view_models/transformer_chain_state.h"
#include "widgets/lua_row.h"
#include "widgets/value_drag.h"

namespace kv::editor {

using nlohmann::json;

namespace {

const json* find_number(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_number()) return nullptr;
  return &*it;
}

// How an entered integer is adjusted before it is stored: limited to min..max, then, with
// `odd`, an even value raised by one.
struct IntRule {
  int min = 1;
  int max = std::numeric_limits<int>::max();
  // Needs an odd `max`, because the raise comes after the limiting: with a max of 20, an entered
  // 20 would be stored as 21.
  bool odd = false;
};

int limit(int value, const IntRule& rule) { return std::clamp(value, rule.min, rule.max); }

// Limits first, then settles parity: under {3, 21, true} an entered 8 gives 9, 40 gives 21 and 1
// gives 3.
int stored_value(int entered, const IntRule& rule) {
  int value = limit(entered, rule);
  if (rule.odd && value % 2 == 0) ++value;
  return value;
}

void help_text(const char* text) { ImGui::TextDisabled("%s", text); }

// An integer field showing `current` within the rule; a change stores the adjusted value.
bool int_field(json& params, const char* key, const char* label, int current, const IntRule& rule,
               const char* help) {
  // Limited for display only; the JSON keeps its value until an edit. A stored window of -3 shows
  // as 1, and an even one shows as it is, since parity is settled on storing.
  int value = limit(current, rule);
  bool wrote = false;
  if (ImGui::InputInt(label, &value, 1, 100)) {
    params[key] = stored_value(value, rule);
    wrote = true;
  }
  if (help != nullptr) help_text(help);
  return wrote;
}

bool float_field(json& params, const char* key, const char* label, float fallback, float min,
                 float max, float step, float fast_step, const char* format, const char* help) {
  float value = std::clamp(json_float_or(params, key, fallback), min, max);
  bool wrote = false;
  if (ImGui::InputFloat(label, &value, step, fast_step, format)) {
    params[key] = static_cast<double>(std::clamp(value, min, max));
    wrote = true;
  }
  help_text(help);
  return wrote;
}

// The other bound's value from before the typing into `field` began; `current` while `field`
// is not being typed into.
int clamp_partner_base(RangeEditBase& base, ImGuiID field, int current) {
  // The step buttons have ids of their own, so a click on them works from the stored partner and
  // leaves no record.
  if (ImGui::GetActiveID() != field) return current;
  // Records only at the first change of a typing session, when the partner has not yet been moved
  // by it; later keystrokes get that same value back.
  if (base.field != field) base = {field, current};
  return base.value;
}

// Ends the typing session, so the next one records a fresh partner. A record that belongs to the
// other field is left alone.
void forget_clamp_partner_base(RangeEditBase& base, ImGuiID field) {
  if (base.field == field && ImGui::GetActiveID() != field) base.field = 0;
}

constexpr IntRule kAtLeastOne{};
constexpr IntRule kU16{0, 65535, false};

bool edit_lowpass_params(ValueDragContext& drags, json& params) {
  float alpha = json_float_or(params, "alpha", 0.5F);
  bool wrote = false;
  if (render_value_drag(drags, "Alpha", &alpha, 0.0F, 1.0F, 0.0F, "%.2f", 0.5F)) {
    params["alpha"] = static_cast<double>(alpha);
    wrote = true;
  }
  help_text("1.0 = pass-through, 0.0 = hold the previous output.");
  return wrote;
}

bool edit_median_params(json& params) {
  return int_field(params, "window", "Window", json_int_or(params, "window", 5), {1, 21, true},
                   "Odd step-index window. Median of non-zero neighbours replaces each\n"
                   "centre. 1 is identity.");
}

bool edit_dropout_interp_params(json& params) {
  return int_field(params, "max_gap", "Max gap", json_int_or(params, "max_gap", 3), {1, 20, false},
                   "Longest run of zero distances to linearly interpolate across.\n"
                   "Boundary runs (no bracket on one side) are never filled.");
}

}  // namespace

int json_int_or(const json& object, std::string_view key, int fallback) {
  const json* value = find_number(object, key);
  if (value == nullptr) return fallback;
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  // Must come before the signed test, which nlohmann's is_number_integer also passes for unsigned
  // values. Read as int64, 18446744073709551615 would become -1 and slip through the range check.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(kMax) ? static_cast<int>(number) : fallback;
  }
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    return number >= kMin && number <= kMax ? static_cast<int>(number) : fallback;
  }
  // Converting a float the int cannot hold is undefined: such a value is as unusable as text.
  const double truncated = std::trunc(value->get<double>());
  // Written as a negated test so that NaN, which fails both comparisons, also takes the fallback.
  // Truncating first lets 2147483647.9 through as 2147483647.
  if (!(truncated >= static_cast<double>(kMin) && truncated <= static_cast<double>(kMax))) {
    return fallback;
  }
  return static_cast<int>(truncated);
}

float json_float_or(const json& object, std::string_view key, float fallback) {
  const json* value = find_number(object, key);
  if (value == nullptr) return fallback;
  const double number = value->get<double>();
  if (!(std::fabs(number) <= static_cast<double>(std::numeric_limits<float>::max()))) {
    return fallback;
  }
  return static_cast<float>(number);
}

std::int32_t json_u16_or(const json& object, std::string_view key, std::int32_t fallback) {
  const json* value = find_number(object, key);
  if (value == nullptr) return fallback;
  const double number = value->get<double>();
  // The range is tested before truncation, so 12.9 gives 12 but 65535.5 and -0.5 give the
  // fallback.
  if (!(number >= 0.0 && number <= 65535.0)) return fallback;
  return static_cast<std::int32_t>(number);
}

json& ensure_params_object(json& spec) {
  // An array, string or number is discarded whole, because string-key access on it below would
  // throw.
  if (!spec.is_object()) spec = json::object();
  if (const auto type = spec.find("type"); type == spec.end() || !type->is_string()) {
    spec["type"] = "";
  }
  if (const auto params = spec.find("params"); params == spec.end() || !params->is_object()) {
    spec["params"] = json::object();
  }
  return spec["params"];
}

// A stored threshold of 70000 shows as 0, not 65535: the reader swaps in the fallback before the
// field's limits are applied.
bool edit_average_params(json& params) {
  bool wrote = int_field(params, "window", "Window", json_int_or(params, "window", 5), kAtLeastOne,
                         "Frames to average. 1 keeps the scan unchanged.");
  // `|=` always evaluates the call, so this field is drawn even in a frame where the one above
  // changed; a short-circuiting `||` would skip it for that frame.
  wrote |= int_field(params, "threshold_mm", "Threshold mm", json_u16_or(params, "threshold_mm", 0),
                     kU16,
                     "0 disables outlier rejection; otherwise past samples farther than this\n"
                     "many mm from the current sample are excluded from the mean.");
  return wrote;
}

// An edit keeps min_mm <= max_mm by moving the other bound, computed from its value before the
// typing began. With 1000..4000, typing 3000 into Max passes through 3, 30 and 300, which pull min
// down to the same numbers; at 3000 it returns to 1000. Without the record it would stay at 3.
bool edit_clamp_range_params(RangeEditBase& base, json& params) {
  bool wrote = false;
  // Not ImGui::GetID: that keeps an active field alive before its own group starts.
  const ImGuiID min_id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("Min mm");
  int min_mm = json_u16_or(params, "min_mm", 0);
  if (ImGui::InputInt("Min mm", &min_mm, 1, 100)) {
    min_mm = std::clamp(min_mm, 0, 65535);
    params["min_mm"] = min_mm;
    params["max_mm"] =
        std::max(clamp_partner_base(base, min_id, json_u16_or(params, "max_mm", 65535)), min_mm);
    wrote = true;
  }
  // Runs in every frame, not just after a change, because the field can lose the focus without
  // one.
  forget_clamp_partner_base(base, min_id);
  const ImGuiID max_id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("Max mm");
  int max_mm = json_u16_or(params, "max_mm", 65535);
  if (ImGui::InputInt("Max mm", &max_mm, 1, 100)) {
    max_mm = std::clamp(max_mm, 0, 65535);
    params["max_mm"] = max_mm;
    params["min_mm"] =
        std::min(clamp_partner_base(base, max_id, json_u16_or(params, "min_mm", 0)), max_mm);
    wrote = true;
  }
  forget_clamp_partner_base(base, max_id);
  help_text("Distances outside the inclusive range are zeroed.");
  return wrote;
}

bool edit_nearest_neighbor_params(json& params) {
  bool wrote =
      int_field(params, "min_neighbors", "Min neighbors", json_int_or(params, "min_neighbors", 3),
                kAtLeastOne, "Points with fewer neighbors inside the search radius are zeroed.");
  wrote |= float_field(params, "radius_pct", "Radius", 5.0F, 0.1F, 100.0F, 0.1F, 1.0F, "%.1f%%",
                       "Search radius as a percentage of each point's range.");
  wrote |=
      int_field(params, "subset_range", "Subset range", json_int_or(params, "subset_range", 100),
                kAtLeastOne, "Half-window (in step indices) scanned when counting neighbors.");
  return wrote;
}

// Shares the keys window and threshold_mm with the average stage but not their defaults: 3 and 50
// here, 5 and 0 there.
bool edit_step_average_params(json& params) {
  bool wrote = int_field(params, "window", "Window", json_int_or(params, "window", 3), kAtLeastOne,
                         "Half-window of step indices averaged around each point.");
  wrote |= int_field(params, "threshold_mm", "Threshold mm",
                     json_u16_or(params, "threshold_mm", 50), kU16,
                     "Max XY gap (mm) tolerated inside the window; any wider gap leaves the point "
                     "untouched.");
  return wrote;
}

bool edit_hampel_params(json& params) {
  bool wrote = int_field(params, "window", "Window", json_int_or(params, "window", 7),
                         {3, 21, true}, "Odd window over which median and MAD are computed.");
  wrote |= float_field(params, "n_sigma", "N Std", 3.0F, 1.0F, 10.0F, 0.1F, 1.0F, "%.2f",
                       "MAD multiplier. Higher = more permissive (fewer replacements).");
  return wrote;
}

bool edit_shadow_params(json& params) {
  bool wrote =
      float_field(params, "min_angle_deg", "Min angle", 10.0F, 1.0F, 89.0F, 0.5F, 5.0F, "%.1f deg",
                  "Incidence below this angle is treated as a grazing artifact and\n"
                  "the beam is zeroed.");
  wrote |= int_field(params, "neighbors", "Neighbors", json_int_or(params, "neighbors", 1),
                     {1, 4, false}, "Neighbour offsets on each side checked per beam.");
  return wrote;
}

// Both widths have minimums above zero, so an edit cannot store a zero or negative Gaussian width.
bool edit_bilateral_params(json& params) {
  bool wrote = float_field(params, "sigma_step", "Std (steps)", 3.0F, 0.5F, 15.0F, 0.1F, 1.0F,
                           "%.2f", "Spatial Gaussian width in step indices.");
  wrote |=
      float_field(params, "sigma_range_mm", "Std (mm)", 50.0F, 5.0F, 500.0F, 1.0F, 10.0F, "%.1f",
                  "Range Gaussian width. Smaller = more aggressive edge preservation.");
  return wrote;
}

// The help's rule that the order be below the window holds for entered values through the limits
// alone: the order stops at 4 and the window starts at 5. Widening either limit would need a check
// between the two.
bool edit_savitzky_golay_params(json& params) {
  bool wrote = int_field(params, "window", "Window", json_int_or(params, "window", 9),
                         {5, 31, true}, "Odd window of step indices fit by the polynomial.");
  wrote |= int_field(params, "poly_order", "Poly order", json_int_or(params, "poly_order", 2),
                     {1, 4, false},
                     "Polynomial degree. Larger preserves more curvature; must be < window.");
  return wrote;
}

bool draw_transformer_params(LuaRowContext& lua_rows, ValueDragContext& drags,
                             RangeEditBase& range_edit, json& spec, std::size_t index) {
  // Has to come first: afterwards spec["type"] is surely a string, and reading it as one cannot
  // throw a type error.
  json& params = ensure_params_object(spec);
  const std::string type = spec["type"].get<std::string>();
  if (type == "average") return edit_average_params(params);
  if (type == "clamp_range") return edit_clamp_range_params(range_edit, params);
  if (type == "nearest_neighbor") return edit_nearest_neighbor_params(params);
  if (type == "step_average") return edit_step_average_params(params);
  if (type == "hampel") return edit_hampel_params(params);
  if (type == "shadow") return edit_shadow_params(params);
  if (type == "bilateral") return edit_bilateral_params(params);
  if (type == "savitzky_golay") return edit_savitzky_golay_params(params);
  if (type == "lowpass") return edit_lowpass_params(drags, params);
  if (type == "median") return edit_median_params(params);
  if (type == "dropout_interp") return edit_dropout_interp_params(params);
  if (type == "lua") return draw_lua_transformer_row(lua_rows, spec, index);
  // An empty type, which the repair above sets for a missing one, also ends up here.
  ImGui::TextDisabled("No parameter editor is available for this type.");
  return false;
}

}  // namespace kv::editor
