#pragma once
// The three built-in annotation texts, merged in this order by builtin_api_annotations.

#include <string_view>

namespace kv::lua {

extern const std::string_view kKvAnnotationText;
extern const std::string_view kFrameAnnotationText;
extern const std::string_view kStdlibAnnotationText;

}  // namespace kv::lua
