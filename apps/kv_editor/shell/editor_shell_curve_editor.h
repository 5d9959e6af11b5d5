#pragma once
// The shell's side of the animation curve editor: its view state from and back to the editor
// preferences, and its keys kept away from the canvas while it has the keyboard. Both rules
// live with the timeline; the shell holds the one view state.
//
// UI thread only.

#include "settings/editor_prefs.h"
#include "timeline/curve_editor.h"
#include "timeline/curve_view_prefs.h"
#include "timeline/timeline_key_filter.h"
