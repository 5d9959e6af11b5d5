#pragma once
// The renderer back end over OpenGL 3.3 core (compute and storage buffers when the context is
// 4.3 or later). The context must be current on the calling thread for the back end's whole
// life; entry points come straight from the system's libGL, without a loader.

#include <memory>

#include "platform/gfx_backend.h"

namespace kv::editor::gfx {

// Null when the current context is below 3.3 or not a core context.
std::unique_ptr<IGfxBackend> make_gl_backend();

}  // namespace kv::editor::gfx
