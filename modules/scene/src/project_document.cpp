/*
 * Converts four view settings between enum values and their text, using one word table per enum
 * that serves both directions. The public functions only choose the table and the enum type; the
 * two templates do the lookup. Neither direction reports an error: what is not in the table
 * becomes its first entry.
 */
#include "kv/scene/project_document.h"

#include <array>
#include <cstddef>

namespace kv::scene {
namespace {

// A word's position is its enum value, so each table must keep the order of its enum: "dots"
// parses to value 1, and value 1 prints as "dots".
constexpr std::array<std::string_view, 3> kDataViews = {"lines", "dots", "polylines"};
constexpr std::array<std::string_view, 4> kSchemes = {"echo_number", "distance", "intensity",
                                                      "cluster"};
constexpr std::array<std::string_view, 3> kPolicies = {"auto_session", "auto_frame", "fixed"};
constexpr std::array<std::string_view, 5> kThemes = {"red_lava", "blue_green_yellow_red",
                                                     "cool_to_warm", "rainbow", "greyscale"};

template <typename Enum, std::size_t N>
std::string_view text_of(const std::array<std::string_view, N>& table, Enum value) {
  const auto i = static_cast<std::int32_t>(value);
  // A value outside the table, such as 3 or -1 with kDataViews, gives "lines" instead of an
  // out-of-range read.
  return i >= 0 && static_cast<std::size_t>(i) < N ? table[static_cast<std::size_t>(i)] : table[0];
}

template <typename Enum, std::size_t N>
Enum value_of(const std::array<std::string_view, N>& table, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == text) return static_cast<Enum>(i);
  }
  // Matching is exact, so "Dots" ends here as value 0, the same result as "lines".
  return static_cast<Enum>(0);
}

}  // namespace

std::string_view to_string(DataView value) { return text_of(kDataViews, value); }
std::string_view to_string(ScanColorScheme value) { return text_of(kSchemes, value); }
std::string_view to_string(ScanColorScalePolicy value) { return text_of(kPolicies, value); }
std::string_view to_string(ScanColorTheme value) { return text_of(kThemes, value); }

DataView parse_data_view(std::string_view text) { return value_of<DataView>(kDataViews, text); }
ScanColorScheme parse_scan_color_scheme(std::string_view text) {
  return value_of<ScanColorScheme>(kSchemes, text);
}
ScanColorScalePolicy parse_scan_color_scale_policy(std::string_view text) {
  return value_of<ScanColorScalePolicy>(kPolicies, text);
}
ScanColorTheme parse_scan_color_theme(std::string_view text) {
  return value_of<ScanColorTheme>(kThemes, text);
}

}  // namespace kv::scene
