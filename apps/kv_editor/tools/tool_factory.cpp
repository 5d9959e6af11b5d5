/*
 * Builds a new tool for a mode and hands its ownership to the caller. The line, rectangle and
 * ellipse classes each serve several modes, and the ShapeRole given to the constructor is what
 * tells those uses apart.
 */
#include "tools/placement_tools.h"
#include "tools/select_tool.h"
#include "tools/tool.h"

namespace kv::editor {

std::unique_ptr<ITool> make_tool(ToolMode mode) {
  switch (mode) {
    case ToolMode::obstacle_line:
      return std::make_unique<LineTool>(ShapeRole::obstacle);
    case ToolMode::obstacle_rect:
      return std::make_unique<RectTool>(ShapeRole::obstacle);
    case ToolMode::obstacle_ellipse:
      return std::make_unique<EllipseTool>(ShapeRole::obstacle);
    case ToolMode::detection_line:
      return std::make_unique<LineTool>(ShapeRole::detection);
    case ToolMode::detection_rect:
      return std::make_unique<RectTool>(ShapeRole::detection);
    case ToolMode::detection_ellipse:
      return std::make_unique<EllipseTool>(ShapeRole::detection);
    case ToolMode::measurement:
      return std::make_unique<MeasurementTool>();
    // Rain and fog regions are drawn with the same rectangle tool as obstacles; only the role
    // differs.
    case ToolMode::rain_region:
      return std::make_unique<RectTool>(ShapeRole::rain);
    case ToolMode::fog_region:
      return std::make_unique<RectTool>(ShapeRole::fog);
    case ToolMode::annotation_rect:
      return std::make_unique<RectTool>(ShapeRole::annotation);
    case ToolMode::annotation_arrow:
      return std::make_unique<ArrowTool>();
    case ToolMode::annotation_text:
      return std::make_unique<TextTool>();
    case ToolMode::annotation_ellipse:
      return std::make_unique<EllipseTool>(ShapeRole::annotation);
    // A mode added without a case of its own also lands here silently, just as tool_category then
    // files it under selection.
    default:
      return std::make_unique<SelectTool>();
  }
}

}  // namespace kv::editor
