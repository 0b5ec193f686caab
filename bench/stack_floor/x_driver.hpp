#pragma once
// The benchmark's own connection to the X server: it sees top-level windows being mapped, the
// moment they are, and it types as a keyboard would, through the XTEST extension.
//
//   auto x = XDriver::connect(display);
//   x->forget_events();
//   const auto started = Clock::now();  ... start the program ...
//   auto mapped = x->wait_mapped("Tolva Sampler", std::chrono::seconds(20));
//   x->focus(mapped->window);
//   const auto pressed = x->tap_key("t");  // the time just before the press

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "x_server.hpp"

namespace tolva::bench {

using Clock = std::chrono::steady_clock;

struct MappedWindow {
  testing::WindowId window = 0;  // the window that carries the title
  Clock::time_point at;          // when the harness received the MapNotify
};

class XDriver {
 public:
  // Connects and asks for the map events of the root window's children. Fails when the server
  // is unreachable or has no XTEST extension.
  [[nodiscard]] static std::expected<std::unique_ptr<XDriver>, std::string> connect(
      const std::string& display);
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;

  // Drops every event received so far, so that wait_mapped sees only later maps.
  void forget_events();
  // Blocks on the connection until a top-level window titled `title` (WM_NAME or _NET_WM_NAME),
  // or one with such a child, is mapped.
  [[nodiscard]] std::expected<MappedWindow, std::string> wait_mapped(
      const std::string& title, std::chrono::milliseconds timeout);
  // Gives the window the keyboard focus; without a window manager nobody else does.
  void focus(testing::WindowId window);
  // Presses and releases the key of `key_name` (an X keysym name such as "t") and returns the
  // time taken just before the press was sent; the error says when the keyboard has no such key.
  [[nodiscard]] std::expected<Clock::time_point, std::string> tap_key(const std::string& key_name);
  // Reads the pixel (x, y) of `window` until it has `colour`, and returns the time of the
  // request that first saw it: when the window showed it, give or take half a millisecond.
  [[nodiscard]] std::expected<Clock::time_point, std::string> wait_pixel(
      testing::WindowId window, int x, int y, testing::Rgb colour,
      std::chrono::milliseconds timeout);

 private:
  struct Connection;
  explicit XDriver(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace tolva::bench
