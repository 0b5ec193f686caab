#pragma once
// A real X server for tests: Xvfb on a free display number, and helpers that drive windows on it
// the way a user would (xdotool for typing and clicking, `import` for screenshots). No window
// manager runs, so a window is closed the way one would close it: with a WM_DELETE_WINDOW
// client message.
//
//   XServer x;                                   // Xvfb is up and accepts connections
//   ProcessOptions options{.set_env = x.env()};  // or setenv("DISPLAY", x.display())
//   auto window = x.find_window("Tolva Sampler");
//   x.type(*window, "ab");  x.click(*window, 100, 40);  x.close_window(*window);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolva::testing {

class Process;

using WindowId = unsigned long;  // an X window id

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // row by row from the top left
  [[nodiscard]] Rgb at(int x, int y) const { return pixels[y * width + x]; }
};

struct XServerOptions {
  int width = 1280;
  int height = 1024;
  std::vector<std::string> extra_arguments;  // e.g. {"-extension", "GLX"}
};

class XServer {
 public:
  // Starts Xvfb and waits until it accepts connections; fails the test (and throws) if it
  // does not come up.
  explicit XServer(XServerOptions options = {});
  ~XServer();  // stops the server and waits for it
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  [[nodiscard]] const std::string& display() const { return display_; }
  // {"DISPLAY": display()}, for ProcessOptions::set_env.
  [[nodiscard]] std::map<std::string, std::string> env() const { return {{"DISPLAY", display_}}; }

  // Waits until a mapped window whose title is exactly `title` exists; nullopt on time-out.
  [[nodiscard]] std::optional<WindowId> find_window(
      const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Gives the window the keyboard focus and types `text` (UTF-8) into it.
  void type(WindowId window, const std::string& text) const;
  // Gives the window the keyboard focus and presses each key in turn, named as xdotool names
  // keys and combinations: "Return", "ctrl+a", "alt+shift+1".
  void press_keys(WindowId window, const std::vector<std::string>& keys) const;
  // Gives the window the keyboard focus and holds `key` down for `duration`: the server's key
  // repeat, which Xvfb has on, repeats it as a real keyboard would.
  void hold_key(WindowId window, const std::string& key, std::chrono::milliseconds duration) const;
  // Gives the window the keyboard focus and presses `key` down, or lets it up again, as
  // xdotool names keys; between the two the server's key repeat repeats it.
  void key_down(WindowId window, const std::string& key) const;
  void key_up(const std::string& key) const;
  // Takes the keyboard focus from every window, as clicking into another program's would.
  void take_focus_away() const;
  // Moves the pointer to (x, y) inside the window.
  void move_pointer(WindowId window, int x, int y) const;
  // Moves the pointer to (x, y) inside the window and clicks the left button there.
  void click(WindowId window, int x, int y) const;
  // Moves the pointer to (x, y) inside the window and turns the wheel by `clicks` notches:
  // down (towards the end of a list) when positive, up when negative.
  void scroll(WindowId window, int x, int y, int clicks) const;
  // Presses or releases the left button wherever the pointer is (move_pointer first: moving
  // it to where it already is would wait for a motion that never comes).
  void press_button() const;
  void release_button() const;
  // Asks the window to close, as a window manager's close button does.
  void close_window(WindowId window) const;
  // The window's content as the X server has it.
  [[nodiscard]] Image capture(WindowId window) const;
  // Saves the window's content as an image file; the format follows the extension.
  void save_screenshot(WindowId window, const std::filesystem::path& path) const;

 private:
  // Gives the window the keyboard focus.
  void focus(WindowId window) const;
  // Runs a client program against this server and fails the test unless it succeeds.
  std::string run_client(std::vector<std::string> argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  std::unique_ptr<Process> server_;
  std::string display_;
};

}  // namespace tolva::testing
