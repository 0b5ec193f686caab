#pragma once
// The widget tree that an application's view returns: a column of rows, each row a container
// that holds one button with a text label (and, if given, a small hint at its right end), under
// an optional notice line; a column without rows may show one line in their place. A label too
// long for its button ends in "…" and shows whole in a tooltip, wrapped to the window's width,
// while the pointer is over it; a column taller than the window scrolls. The tree names no
// toolkit type; draw() lays it out and draws it inside a frame of gui::Window::run, and returns the
// messages of the buttons that were activated (or, for a button that holds, let go of) in that
// frame.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tolva::gui {

enum class Length { Fill, Shrink };

// Whether a mouse press on a button is in progress. The button widget alone changes it; the
// application keeps it between frames.
struct ButtonState {
  bool pressed = false;
};

struct Text {
  std::string_view content;
  float size = 20;
};

template <class Message>
struct Button {
  Text label;
  Message on_press;
  // Absent: a click (press and release on the button) sends on_press. Given, the button holds:
  // on_press goes as soon as the mouse button goes down on it, and on_release when the mouse
  // button comes up again, wherever the pointer is by then. A button that holds needs `state`.
  std::optional<Message> on_release;
  ButtonState* state = nullptr;
  Length width = Length::Fill;  // Fill: as wide as the column; Shrink: as wide as its label
  float padding = 5;
  float min_width = 0;
  float min_height = 0;
  Text hint;            // drawn small and grey at the right end; empty: none
  bool lit = false;     // drawn in the highlight colour (what sounds)
  float progress = -1;  // from 0 to 1: a thin bar along the bottom edge; negative: none
};

template <class Message>
struct Container {
  Button<Message> content;
  float padding = 5;
};

template <class Message>
struct Column {
  std::vector<Container<Message>> children;
  float padding = 20;
  float spacing = 0;
  Text notice;  // a line above the rows, wrapped to the width, in the warning colour; empty: none
  Text placeholder;  // drawn where the rows go when there are none, wrapped, in grey; empty: none
  // A row scrolled into view in this frame (the one a key just played), if any.
  std::optional<std::size_t> reveal;
};

// The toolkit-facing form of one row, in logical units.
struct RowLayout {
  std::string_view label;
  float text_size = 20;
  float container_padding = 5;
  float button_padding = 5;
  bool fill_width = true;
  float min_width = 0;
  float min_height = 0;
  ButtonState* state = nullptr;
  bool holds = false;  // acts on the press and on the release, not on a click
  std::string_view hint;
  float hint_size = 14;
  bool lit = false;
  float progress = -1;
};

// The toolkit-facing form of what surrounds the rows.
struct ColumnLayout {
  float padding = 20;
  float spacing = 0;
  std::string_view notice;
  float notice_size = 20;
  std::string_view placeholder;  // shown only without rows
  float placeholder_size = 20;
  std::optional<std::size_t> reveal;
};

// What a row's button did in a frame.
struct RowActivity {
  enum class Kind {
    Activated,  // clicked; for a button that holds, pressed
    Released,   // a button that holds was let go of (or cut off while pressed)
  };
  std::size_t row = 0;
  Kind kind = Kind::Activated;
  bool operator==(const RowActivity&) const = default;
};

// Draws the notice, then the rows top-down below it, `spacing` apart (or, without rows, the
// placeholder), all within `padding` of the edges; a column taller than the window scrolls (wheel,
// scrollbar, `reveal`). Returns what the rows' buttons did in this frame, in row order.
[[nodiscard]] std::vector<RowActivity> draw_rows(const std::vector<RowLayout>& rows,
                                                 const ColumnLayout& column);

template <class Message>
[[nodiscard]] std::vector<Message> draw(const Column<Message>& column) {
  std::vector<RowLayout> rows;
  rows.reserve(column.children.size());
  for (const auto& row : column.children) {
    const auto& button = row.content;
    rows.push_back(RowLayout{.label = button.label.content,
                             .text_size = button.label.size,
                             .container_padding = row.padding,
                             .button_padding = button.padding,
                             .fill_width = button.width == Length::Fill,
                             .min_width = button.min_width,
                             .min_height = button.min_height,
                             .state = button.state,
                             .holds = button.on_release.has_value(),
                             .hint = button.hint.content,
                             .hint_size = button.hint.size,
                             .lit = button.lit,
                             .progress = button.progress});
  }
  const ColumnLayout layout{.padding = column.padding,
                            .spacing = column.spacing,
                            .notice = column.notice.content,
                            .notice_size = column.notice.size,
                            .placeholder = column.placeholder.content,
                            .placeholder_size = column.placeholder.size,
                            .reveal = column.reveal};
  std::vector<Message> messages;
  for (const RowActivity& activity : draw_rows(rows, layout)) {
    const auto& button = column.children[activity.row].content;
    if (activity.kind == RowActivity::Kind::Activated) {
      messages.push_back(button.on_press);
    } else if (button.on_release) {
      messages.push_back(*button.on_release);
    }
  }
  return messages;
}

}  // namespace tolva::gui
