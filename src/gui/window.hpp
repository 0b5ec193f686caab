#pragma once
// The application window: a GLFW window with an OpenGL 3.3 core context, drawn with Dear ImGui.
// This is the only place that knows the toolkit; applications see gui::Event, the widget tree of
// gui_view.hpp and this small class.
//
// The event loop sleeps in the toolkit's event wait and draws only when something changed
// (input, resize, expose, pointer movement), plus a few frames afterwards so that the widgets
// settle (a click needs a frame for the press and one for the release). SIGINT and SIGTERM are
// close requests, exactly like the window's close button.
//
// Input never waits for the screen: the calling thread reads the events and builds the frames,
// and a render thread of the window's own draws them and swaps, which a display may hold until
// its next vertical blank (see window.cpp).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error_enum.hpp"
#include "gui/event.hpp"

namespace tolva::gui {

// An error that GLFW reported: its error code and its description.
//   display: the description
//   debug:   GlfwError { code: PlatformError, description: "X11: ..." }
class GlfwError final : public ErrorEnum<GlfwError> {
 public:
  struct Reported {
    int code;
    std::string description;
    std::string display() const { return description; }
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<Reported>;

  GlfwError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose
  // The error that GLFW last reported on this thread (and clears it).
  [[nodiscard]] static GlfwError last();

 private:
  friend ErrorEnum;
  Variant variant_;
};

// Why the window could not be opened.
//   NoGraphics:   "no OpenGL 3.3 core context could be had: {source}"
//                 NoGraphics { source: GlfwError { ... } }
//   DrawingLayer: "the drawing layer could not start on the OpenGL context"   DrawingLayer
//   Window:       "the window could not be created: {source}"   Window { source: ... }
class OpenError final : public ErrorEnum<OpenError> {
 public:
  // The machine has no usable OpenGL 3.3 core implementation.
  struct NoGraphics {
    GlfwError source;
    static constexpr auto shape = debug_form::record("NoGraphics", "source");
    std::string display() const {
      return "no OpenGL 3.3 core context could be had: " + source.display();
    }
  };
  // Dear ImGui's platform or renderer layer could not start on the context.
  struct DrawingLayer
      : UnitVariant<"DrawingLayer", "the drawing layer could not start on the OpenGL context"> {};
  // The windowing system could not start or create the window.
  struct Window {
    AnyError source;  // a GlfwError, or an IoError of the close-signal watch
    static constexpr auto shape = debug_form::record("Window", "source");
    std::string display() const { return "the window could not be created: " + source->display(); }
  };
  using Variant = std::variant<NoGraphics, DrawingLayer, Window>;

  OpenError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

struct WindowSettings {
  std::string title;
  int width = 1024;  // logical units, scaled by the monitor's content scale
  int height = 768;
  bool resizable = true;
  bool decorated = true;
  float text_size = 20;     // the size at which the font is rasterised, in logical units
  std::string text_sample;  // every text the window will show, so its glyphs are rasterised
  float background[4] = {1, 1, 1, 1};
};

// Starts the window toolkit ahead of Window::open, which then finds it started. Meant for a
// process that has one thread yet: the toolkit's one-time set-up (the X input method) reads the
// locale's whole compose table a character at a time, and once a process has threads every such
// read takes a lock, which on a small machine makes the set-up some 15 ms slower. A failure is
// not reported here: Window::open tries again and reports it.
void start_toolkit_early();

// What happened beyond the window's own events, as its application sees it: whether the
// picture changed, and whether something on it moves on its own (then a frame follows each
// frame, at the display's pace, until it stops).
struct OutsideChanges {
  bool changed = false;
  bool moving = false;
};
using OutsideWatch = std::function<OutsideChanges()>;

// Wakes the event loop of the open window from any thread, so that it looks at what changed
// outside it (see Window::watch_outside). Only while a window is open: the caller makes sure,
// through WakeBell, that no wake comes after the window has gone.
void wake_event_loop();

class Window {
 public:
  // Creates the window with its context, drawing layer and font, and shows it in its background
  // colour; the widgets come with the first frame, in run.
  [[nodiscard]] static std::expected<Window, OpenError> open(const WindowSettings& settings);

  Window(Window&&) noexcept;
  Window& operator=(Window&&) noexcept;
  ~Window();  // destroys the drawing layer, the window and the toolkit

  // Shows the window and runs the event loop until a close request arrives. `on_event` receives
  // every event that no widget captured, in arrival order; `on_frame` builds and draws the
  // widgets of one frame (with gui::draw) whenever the window is redrawn. `on_mapped`, if given,
  // is called once, when the window is on screen in its background colour and about to draw
  // its first frame; `on_shown`, once the first whole frame has been handed to the screen (by
  // the render thread: the call comes from the event loop, or before run returns).
  void run(const std::function<void(Event)>& on_event, const std::function<void()>& on_frame,
           const std::function<void()>& on_mapped = {}, const std::function<void()>& on_shown = {});

  // Makes the font draw `text` too: the glyphs of its characters that the window was never asked
  // for (in WindowSettings::text_sample or here) are added, the system's fonts supplying what
  // the window's font lacks, and the frames after the call draw them. Only from the callbacks of
  // run, on its thread, between two frames (watch_outside's, for a text that came from outside).
  void add_text(std::string_view text);

  // Called by the event loop after every wake-up (an event, or wake_event_loop): what changed
  // beyond the window's own events since the last call. Set before run.
  void watch_outside(OutsideWatch watch);

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolva::gui
