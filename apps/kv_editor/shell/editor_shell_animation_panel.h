#pragma once
// The shell's side of the animation panel: keying the selection (with the canvas actions) and
// keeping the dope sheet's keys away from the canvas while it has the keyboard (with the
// timeline, which the shell's event routing asks).
//
// UI thread only.

#include "canvas/canvas_actions.h"
#include "timeline/timeline_key_filter.h"
