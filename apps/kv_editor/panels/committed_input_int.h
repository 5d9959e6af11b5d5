#pragma once
// An integer (or decimal) field whose typed value reaches the caller only when it is committed:
// when the field is left or Enter is pressed. Escape drops it; the step buttons apply at once.
// Until then the typed value lives in the GUI's state storage under the field's ID, so a caller
// that copies its data afresh every frame does not overwrite it. UI thread only.

#include <cstdint>
#include <optional>

namespace kv::editor::ui {

// True when `value` took a committed value (clamped to [minimum, maximum]) different from
// the one it held.
bool input_int_on_commit(const char* label, std::int32_t& value, int step, int fast_step,
                         std::int32_t minimum, std::int32_t maximum);
bool input_int_on_commit(const char* label, std::uint32_t& value, int step, int fast_step,
                         std::int32_t minimum, std::int32_t maximum);
// The committed value (clamped) on the frame it is committed, also when it equals `value`: for
// a caller that records every finished edit.
std::optional<std::int32_t> input_int_commit(const char* label, std::int32_t value, int step,
                                             int fast_step, std::int32_t minimum,
                                             std::int32_t maximum);
// A decimal field without step buttons, likewise: the typed value (finite only) on the frame it
// is committed.
std::optional<float> input_float_commit(const char* label, float value, const char* format);

}  // namespace kv::editor::ui
