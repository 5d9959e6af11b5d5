/*
 * Answers each theme query with unknown and keeps no state.
 */
#include "platform/system_theme.h"

namespace kv::editor {

SystemTheme query_system_theme() { return SystemTheme::unknown; }

}  // namespace kv::editor
