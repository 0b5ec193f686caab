#pragma once
// What the drawing code needs from the window that owns the current ImGui frame. The window keeps
// it in ImGuiIO::UserData for the lifetime of its ImGui context.

namespace tolva::gui {

struct DrawContext {
  float scale = 1;  // pixels per logical unit (the monitor's content scale)
};

}  // namespace tolva::gui
