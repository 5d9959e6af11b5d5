#pragma once
// The parameter editors of the transformer chain panel, one per built-in type, and the JSON
// readers they share. The readers never trust a hand-written project file: a value of the
// wrong type or out of range gives the default. UI thread only, inside an open GUI window.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::editor {

class LuaRowContext;
struct RangeEditBase;
struct ValueDragContext;

// An integer or a floating-point number (truncated toward zero) that fits an int; else, or
// for a missing key or a non-object, `fallback`.
int json_int_or(const nlohmann::json& object, std::string_view key, int fallback);
// Any number within the float range; else `fallback`.
float json_float_or(const nlohmann::json& object, std::string_view key, float fallback);
// Any number in 0..65535, truncated; else `fallback`.
std::int32_t json_u16_or(const nlohmann::json& object, std::string_view key, std::int32_t fallback);
// Makes `spec` an object with a string "type" ("" when missing or not a string) and an object
// "params" (empty when missing or not an object); returns "params".
nlohmann::json& ensure_params_object(nlohmann::json& spec);

// The parameter editor of the stage's type (a Lua stage's row in `lua_rows`, the number fields
// in `drags`, the range fields' typing record in `range_edit`); true when a parameter was
// written.
bool draw_transformer_params(LuaRowContext& lua_rows, ValueDragContext& drags,
                             RangeEditBase& range_edit, nlohmann::json& spec, std::size_t index);

// Each edits a spec's "params" object; true when it wrote a value.
bool edit_average_params(nlohmann::json& params);
bool edit_nearest_neighbor_params(nlohmann::json& params);
bool edit_step_average_params(nlohmann::json& params);
bool edit_clamp_range_params(RangeEditBase& range_edit, nlohmann::json& params);
bool edit_hampel_params(nlohmann::json& params);
bool edit_shadow_params(nlohmann::json& params);
bool edit_bilateral_params(nlohmann::json& params);
bool edit_savitzky_golay_params(nlohmann::json& params);

}  // namespace kv::editor
