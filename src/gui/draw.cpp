// Draws the widget tree of gui_view.hpp with Dear ImGui, inside a frame of gui::Window::run.

#define IMGUI_DEFINE_MATH_OPERATORS  // ImVec2 arithmetic
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gui/draw_context.hpp"
#include "gui/view.hpp"

namespace tolva::gui {
namespace {

// The standard button look.
const ImU32 kButtonFill = ImGui::ColorConvertFloat4ToU32(ImVec4(0.87f, 0.87f, 0.87f, 1));
const ImU32 kButtonBorder = ImGui::ColorConvertFloat4ToU32(ImVec4(0.7f, 0.7f, 0.7f, 1));
const ImU32 kButtonLabel = ImGui::ColorConvertFloat4ToU32(ImVec4(0, 0, 0, 1));
const ImU32 kButtonShadow = ImGui::ColorConvertFloat4ToU32(ImVec4(0, 0, 0, 0.25f));
constexpr float kButtonBorderWidth = 1;
constexpr float kButtonRadius = 2;
constexpr float kHoverShadowOffset = 1;

// The root: one borderless, transparent ImGui window over the whole surface that neither
// scrolls nor takes keyboard focus, so every typed character stays with the application.
constexpr ImGuiWindowFlags kRootFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;

float scale_of_frame() {
  const auto* context = static_cast<const DrawContext*>(ImGui::GetIO().UserData);
  return context ? context->scale : 1.0f;
}

}  // namespace

std::vector<RowActivity> draw_rows(const std::vector<RowLayout>& rows, float padding,
                                   float spacing) {
  const float scale = scale_of_frame();
  const auto pixels = [scale](float units) { return std::round(units * scale); };
  const ImVec2 surface = ImGui::GetIO().DisplaySize;

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(surface);
  ImGui::Begin("##rows", nullptr, kRootFlags);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();

  std::vector<RowActivity> activity;
  const float outer = pixels(padding);
  float top = outer;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const RowLayout& row = rows[index];
    const float container_padding = pixels(row.container_padding);
    const float button_padding = pixels(row.button_padding);
    const float text_size = row.text_size * scale;
    const char* label_begin = row.label.data();
    const char* label_end = label_begin + row.label.size();
    const ImVec2 text = font->CalcTextSizeA(text_size, FLT_MAX, 0, label_begin, label_end);

    const float content_width = row.fill_width ? surface.x - 2 * outer - 2 * container_padding
                                               : std::ceil(text.x) + 2 * button_padding;
    const float width = std::max({content_width, pixels(row.min_width), 0.0f});
    const float height = std::max(std::ceil(text.y) + 2 * button_padding, pixels(row.min_height));
    const ImVec2 origin(outer + container_padding, top + container_padding);
    const ImRect bounds(origin, ImVec2(origin.x + width, origin.y + height));

    ImGui::SetCursorScreenPos(bounds.Min);
    ImGui::ItemSize(bounds);
    const ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(index));
    // As of the last frame; the widget's own record, kept by the application. Without one a
    // button cannot tell a press from a held mouse button, and clicks instead.
    const bool was_held = row.state && row.state->pressed;
    const bool holds = row.holds && row.state;
    if (ImGui::ItemAdd(bounds, id)) {  // false when the row lies outside the window: cut off
      bool hovered = false;
      bool held = false;
      // Held stays true while the mouse button is down, wherever the pointer goes, as long as
      // the press began on this button; a click is a release over it.
      const bool clicked = ImGui::ButtonBehavior(bounds, id, &hovered, &held);
      if (!holds && clicked) activity.push_back({index, RowActivity::Kind::Activated});
      if (holds && held && !was_held) activity.push_back({index, RowActivity::Kind::Activated});
      if (holds && !held && was_held) activity.push_back({index, RowActivity::Kind::Released});
      if (row.state) row.state->pressed = held;
      // A pressed button looks like an idle one; only hovering without a press adds the shadow.
      if (hovered && !held) {
        const ImVec2 offset(0, pixels(kHoverShadowOffset));
        draw_list->AddRectFilled(bounds.Min + offset, bounds.Max + offset, kButtonShadow,
                                 pixels(kButtonRadius));
      }
      draw_list->AddRectFilled(bounds.Min, bounds.Max, kButtonFill, pixels(kButtonRadius));
      draw_list->AddRect(bounds.Min, bounds.Max, kButtonBorder, pixels(kButtonRadius), 0,
                         pixels(kButtonBorderWidth));
      const ImVec4 clip(bounds.Min.x, bounds.Min.y, bounds.Max.x, bounds.Max.y);
      draw_list->AddText(font, text_size,
                         ImVec2(origin.x + button_padding, origin.y + button_padding), kButtonLabel,
                         label_begin, label_end, 0, &clip);
    } else if (holds && was_held) {
      // A window made smaller under a held button: the press ends with the row, so that nothing
      // it holds sounds on unseen.
      row.state->pressed = false;
      activity.push_back({index, RowActivity::Kind::Released});
    }
    top = bounds.Max.y + container_padding + pixels(spacing);
  }
  ImGui::End();
  return activity;
}

}  // namespace tolva::gui
