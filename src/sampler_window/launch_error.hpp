#pragma once
// Why the window could not be started.
//   WindowFailed       "the application window could not be created"
//                      debug: WindowFailed(<the windowing layer's error, debug form>)
//   NoGraphicsAdapter  "a suitable graphics adapter or device could not be found"
// The window runs its event loop on the calling thread and has no task executor, so there is no
// executor failure.

#include <string>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

class LaunchError final : public ErrorEnum<LaunchError> {
 public:
  enum class Kind { WindowFailed, NoGraphicsAdapter };
  struct WindowFailed {
    static constexpr Kind kind = Kind::WindowFailed;
    AnyError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct NoGraphicsAdapter {
    static constexpr Kind kind = Kind::NoGraphicsAdapter;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const { return "NoGraphicsAdapter"; }
  };
  using Variant = std::variant<WindowFailed, NoGraphicsAdapter>;

  LaunchError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

  [[nodiscard]] static LaunchError window_failed(AnyError source) {
    return LaunchError(WindowFailed{std::move(source)});
  }
  [[nodiscard]] static LaunchError no_graphics_adapter() {
    return LaunchError(NoGraphicsAdapter{});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
