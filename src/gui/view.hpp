#pragma once
// The widget tree that an application's view returns: a column of rows, each row a container
// that holds one button with a text label. The tree names no toolkit type; draw() lays it out
// and draws it inside a frame of gui::Window::run, and returns the messages of the buttons that
// were activated (or, for a button that holds, let go of) in that frame.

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

// Draws the rows top-down below `padding`, `spacing` apart; rows below the window's bottom
// edge are cut off. Returns what the rows' buttons did in this frame, in row order.
[[nodiscard]] std::vector<RowActivity> draw_rows(const std::vector<RowLayout>& rows, float padding,
                                                 float spacing);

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
                             .holds = button.on_release.has_value()});
  }
  std::vector<Message> messages;
  for (const RowActivity& activity : draw_rows(rows, column.padding, column.spacing)) {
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
