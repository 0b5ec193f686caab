#pragma once
// A pointer that moves over a window without pause, as a hand on a mouse does: a thread with its
// own connection to the X server warps the pointer every millisecond (a 1000 Hz mouse) along a
// zigzag inside the window, until the object is gone.
//
//   {
//     auto moving = MovingPointer::start(display, window, 1024, 768);
//     ... press keys ...
//   }  // the pointer stops
//   moving->moves()  // how many moves were made, read before it is gone

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "x_server.hpp"

namespace tolva::bench {

class MovingPointer {
 public:
  // Fails when the server is unreachable.
  [[nodiscard]] static std::expected<std::unique_ptr<MovingPointer>, std::string> start(
      const std::string& display, testing::WindowId window, int width, int height);
  ~MovingPointer();  // stops the pointer and closes the connection
  MovingPointer(const MovingPointer&) = delete;
  MovingPointer& operator=(const MovingPointer&) = delete;

  // How many moves have been made so far.
  [[nodiscard]] std::int64_t moves() const { return moves_.load(); }

 private:
  MovingPointer() = default;
  void move(void* display, testing::WindowId window, int width, int height);

  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> moves_{0};
  std::thread mover_;
};

}  // namespace tolva::bench
