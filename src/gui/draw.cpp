// Draws the widget tree of gui_view.hpp with Dear ImGui, inside a frame of gui::Window::run.

#define IMGUI_DEFINE_MATH_OPERATORS  // ImVec2 arithmetic
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>

#include "gui/draw_context.hpp"
#include "gui/ellipsis.hpp"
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

// What sounds: a light blue fill, and its position as a darker bar along the bottom edge.
const ImU32 kLitFill = ImGui::ColorConvertFloat4ToU32(ImVec4(0.72f, 0.84f, 0.98f, 1));
const ImU32 kProgressBar = ImGui::ColorConvertFloat4ToU32(ImVec4(0.16f, 0.42f, 0.80f, 1));
constexpr float kProgressHeight = 3;
const ImU32 kHintLabel = ImGui::ColorConvertFloat4ToU32(ImVec4(0.35f, 0.35f, 0.35f, 1));
constexpr float kHintGap = 12;  // between the title and the hint
const ImU32 kNoticeText = ImGui::ColorConvertFloat4ToU32(ImVec4(0.70f, 0.05f, 0.05f, 1));
constexpr float kNoticeGap = 10;  // between the notice and the first row
const ImU32 kPlaceholderText = ImGui::ColorConvertFloat4ToU32(ImVec4(0.35f, 0.35f, 0.35f, 1));

// The root: one borderless, transparent ImGui window over the whole surface that takes no
// keyboard focus, so every typed character stays with the application. It scrolls, with a
// scrollbar that appears only while the rows are taller than the window.
constexpr ImGuiWindowFlags kRootFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBringToFrontOnFocus |
    ImGuiWindowFlags_NoFocusOnAppearing;

float scale_of_frame() {
  const auto* context = static_cast<const DrawContext*>(ImGui::GetIO().UserData);
  return context ? context->scale : 1.0f;
}

float width_of(ImFont* font, float size, std::string_view text) {
  return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// The label inside a button of `inner_width` pixels (its padding taken off) beside the hint:
// the title, shortened when it does not fit (then `shortened`).
struct FittedLabel {
  std::string title;
  bool shortened = false;
};

FittedLabel fit_label(ImFont* font, float text_size, std::string_view title, float room) {
  const auto measure = [&](std::string_view text) { return width_of(font, text_size, text); };
  std::string fitted = fit_with_ellipsis(title, std::max(room, 0.0f), measure);
  const bool shortened = fitted.size() != title.size();
  return {std::move(fitted), shortened};
}

// Draws `text` from `top` (in content positions, which scroll) between the column's padding,
// wrapped to that width, as an item of the root window; returns its height in whole pixels.
float wrapped_line(std::string_view text, float size, ImU32 colour, float outer, float right,
                   float top, float scroll) {
  ImFont* font = ImGui::GetFont();
  const float wrap = std::max(right - 2 * outer, 1.0f);
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, begin, end);
  const ImRect bounds(ImVec2(outer, top - scroll), ImVec2(outer + wrap, top - scroll + extent.y));
  ImGui::SetCursorScreenPos(bounds.Min);
  ImGui::ItemSize(bounds);
  ImGui::GetWindowDrawList()->AddText(font, size, bounds.Min, colour, begin, end, wrap);
  return std::ceil(extent.y);
}

// A whole label in a tooltip beside the pointer, wrapped so that it fits in the window across.
void whole_label_tooltip(std::string_view label, float surface_width, float margin) {
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(std::max(surface_width - 2 * margin, 1.0f));
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace

std::vector<RowActivity> draw_rows(const std::vector<RowLayout>& rows, const ColumnLayout& column) {
  const float scale = scale_of_frame();
  const auto pixels = [scale](float units) { return std::round(units * scale); };
  const ImVec2 surface = ImGui::GetIO().DisplaySize;

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(surface);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, ImVec4(0.95f, 0.95f, 0.95f, 1));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, ImVec4(0.70f, 0.70f, 0.70f, 1));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, ImVec4(0.60f, 0.60f, 0.60f, 1));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, ImVec4(0.50f, 0.50f, 0.50f, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, pixels(14));
  ImGui::Begin("##rows", nullptr, kRootFlags);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  // The rows' room: the surface less the scrollbar, when there is one; positions scroll with it.
  const float right = window->InnerRect.Max.x;
  const float scroll = ImGui::GetScrollY();

  std::vector<RowActivity> activity;
  const float outer = pixels(column.padding);
  float top = outer;
  if (!column.notice.empty()) {
    top += wrapped_line(column.notice, column.notice_size * scale, kNoticeText, outer, right, top,
                        scroll);
    top += pixels(kNoticeGap);
  }
  if (rows.empty() && !column.placeholder.empty()) {
    top += wrapped_line(column.placeholder, column.placeholder_size * scale, kPlaceholderText,
                        outer, right, top, scroll);
  }
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const RowLayout& row = rows[index];
    const float container_padding = pixels(row.container_padding);
    const float button_padding = pixels(row.button_padding);
    const float text_size = row.text_size * scale;
    const float hint_size = row.hint_size * scale;
    const ImVec2 text = font->CalcTextSizeA(text_size, FLT_MAX, 0, row.label.data(),
                                            row.label.data() + row.label.size());
    const float hint_width = row.hint.empty() ? 0 : std::ceil(width_of(font, hint_size, row.hint));
    const float hint_room = row.hint.empty() ? 0 : hint_width + pixels(kHintGap);

    const float content_width = row.fill_width ? right - 2 * outer - 2 * container_padding
                                               : std::ceil(text.x) + hint_room + 2 * button_padding;
    const float width = std::max({content_width, pixels(row.min_width), 0.0f});
    const float height = std::max(std::ceil(text.y) + 2 * button_padding, pixels(row.min_height));
    const ImVec2 origin(outer + container_padding, top + container_padding - scroll);
    const ImRect bounds(origin, ImVec2(origin.x + width, origin.y + height));

    ImGui::SetCursorScreenPos(bounds.Min);
    ImGui::ItemSize(bounds);
    if (column.reveal == index) {
      // The row into view with the column's padding around it, and no further than that: the
      // first and the last row scroll the column to its ends.
      const float above = bounds.Min.y - container_padding - outer;
      const float below = bounds.Max.y + container_padding + outer;
      if (above < window->InnerRect.Min.y) {
        ImGui::SetScrollY(scroll + above - window->InnerRect.Min.y);
      } else if (below > window->InnerRect.Max.y) {
        ImGui::SetScrollY(scroll + below - window->InnerRect.Max.y);
      }
    }
    const ImGuiID id = window->GetID(static_cast<int>(index));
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
      draw_list->AddRectFilled(bounds.Min, bounds.Max, row.lit ? kLitFill : kButtonFill,
                               pixels(kButtonRadius));
      if (row.progress >= 0) {
        const float bar = pixels(kProgressHeight);
        const float end = bounds.Min.x + width * std::min(row.progress, 1.0f);
        draw_list->AddRectFilled(ImVec2(bounds.Min.x, bounds.Max.y - bar),
                                 ImVec2(end, bounds.Max.y), kProgressBar);
      }
      draw_list->AddRect(bounds.Min, bounds.Max, kButtonBorder, pixels(kButtonRadius), 0,
                         pixels(kButtonBorderWidth));
      const FittedLabel label =
          fit_label(font, text_size, row.label, width - 2 * button_padding - hint_room);
      const ImVec4 clip(bounds.Min.x, bounds.Min.y, bounds.Max.x, bounds.Max.y);
      draw_list->AddText(font, text_size,
                         ImVec2(origin.x + button_padding, origin.y + button_padding), kButtonLabel,
                         label.title.data(), label.title.data() + label.title.size(), 0, &clip);
      if (!row.hint.empty()) {
        // At the right end, its baseline level with the title's.
        const ImVec2 at(bounds.Max.x - button_padding - hint_width,
                        origin.y + button_padding + (text_size - hint_size) * 0.8f);
        draw_list->AddText(font, hint_size, at, kHintLabel, row.hint.data(),
                           row.hint.data() + row.hint.size(), 0, &clip);
      }
      if (label.shortened && hovered) {
        whole_label_tooltip(row.label, surface.x, outer);
      }
    } else if (holds && was_held) {
      // A window made smaller under a held button: the press ends with the row, so that nothing
      // it holds sounds on unseen.
      row.state->pressed = false;
      activity.push_back({index, RowActivity::Kind::Released});
    }
    top = bounds.Max.y + scroll + container_padding + pixels(column.spacing);
  }
  // The padding below the last row belongs to the scrolled content.
  ImGui::SetCursorScreenPos(ImVec2(outer, top - scroll));
  ImGui::Dummy(ImVec2(0, outer));
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return activity;
}

}  // namespace tolva::gui
