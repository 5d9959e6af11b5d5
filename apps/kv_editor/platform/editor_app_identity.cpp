/*
 * Keeps the product's fixed texts in one compile-time constant handed out by reference, and
 * answers whether a mode is in a set of capabilities.
 */
#include "platform/editor_app_identity.h"

#include <algorithm>

namespace kv::editor {
namespace {

// The views point at string literals, so they stay valid for the whole run.
constexpr EditorAppIdentity kIdentity{
    "studio",
    "Lumaro Studio",
    "Lumaro Studio by Orvane",
    "Sensor simulation and emulation lab",
    "A lab for simulating, replaying, and inspecting lumaro behavior.",
    "About Lumaro Studio",
    "About Lumaro Studio##about",
    "The Lumaro Studio team",
    "studio@orvane.example",
    "Copyright Orvane. All rights reserved.",
    "Orvane",
    "Orvane/LumaroStudio",
    "Orvane.LumaroStudio",
    "Orvane.LumaroStudio",
    "Lumaro Studio.exe",
    "assets/kv_editor.png",
    "assets/kv_editor.png",
    "assets/about/lumaro_studio_about.png",
    "assets/about/lumaro_studio_about.png",
    "Lumaro Studio Project (*.lmx)",
    "Lumaro Studio - live sensor diagnostics",
};

}  // namespace

const EditorAppIdentity& app_identity() { return kIdentity; }

bool EditorCapabilities::offers(kv::runtime::ModeId mode) const {
  // A linear search of the short list; with an empty list no mode is offered.
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

}  // namespace kv::editor
