/*
 * Runs one thread that warps the X pointer across a window on a fixed schedule until the object is
 * destroyed. The connection is opened on the caller's thread, so that a failure can be returned,
 * and is then used and closed by the mover thread alone. The two threads share only the atomic
 * stop flag and move counter.
 */
#include "moving_pointer.hpp"

#include <X11/Xlib.h>

#include <chrono>

namespace tolva::bench {

std::expected<std::unique_ptr<MovingPointer>, std::string> MovingPointer::start(
    const std::string& display, testing::WindowId window, int width, int height) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return std::unexpected("cannot connect to the X server " + display);
  std::unique_ptr<MovingPointer> pointer(new MovingPointer());
  pointer->mover_ =
      std::thread(&MovingPointer::move, pointer.get(), connection, window, width, height);
  return pointer;
}

MovingPointer::~MovingPointer() {
  stop_ = true;
  if (mover_.joinable()) mover_.join();
}

void MovingPointer::move(void* connection, testing::WindowId window, int width, int height) {
  auto* display = static_cast<Display*>(connection);
  // A zigzag over the window's middle: every move lands on a new point, so each is a motion.
  const int left = width / 4;
  // With width 1024, x starts at 256 and the span is 512: step 73 gives 767, step 74 wraps to 262.
  // Width and height must be at least 2, or the remainder divides by zero.
  const int span = width / 2;
  const int top = height / 4;
  const int rows = height / 2;
  auto next = std::chrono::steady_clock::now();
  for (std::int64_t step = 0; !stop_; ++step) {
    const int x = left + static_cast<int>((step * 7) % span);
    const int y = top + static_cast<int>((step * 13) % rows);
    XWarpPointer(display, 0, window, 0, 0, 0, 0, x, y);
    XFlush(display);
    ++moves_;
    next += std::chrono::milliseconds(1);
    // Sleeping until an absolute time keeps the average rate: after a late wake-up the following
    // moves come without a pause until the schedule is met.
    std::this_thread::sleep_until(next);
  }
  XCloseDisplay(display);
}

}  // namespace tolva::bench
