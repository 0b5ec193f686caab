#pragma once
// Why the window could not be started.
//   WindowFailed       "the application window could not be created"
//                      debug: WindowFailed(<the windowing layer's error, debug form>)
//   NoGraphicsAdapter  "a suitable graphics adapter or device could not be found"
// The window runs its event loop on the calling thread and has no task executor, so there is no
// executor failure.

#include <string>

#include "base/error.hpp"

namespace tolva {

class LaunchError final : public Error {
 public:
  enum class Kind { WindowFailed, NoGraphicsAdapter };

  [[nodiscard]] static LaunchError window_failed(AnyError source) {
    return LaunchError(Kind::WindowFailed, std::move(source));
  }
  [[nodiscard]] static LaunchError no_graphics_adapter() {
    return LaunchError(Kind::NoGraphicsAdapter, nullptr);
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string display() const override;
  [[nodiscard]] std::string debug() const override;
  [[nodiscard]] const Error* source() const override { return source_.get(); }

 private:
  LaunchError(Kind kind, AnyError source) : kind_(kind), source_(std::move(source)) {}

  Kind kind_;
  AnyError source_;
};

}  // namespace tolva
