#pragma once
// Why the window could not be started. The window runs its event loop on the calling thread and
// has no task executor, so there is no executor failure.

#include <string>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

class LaunchError final : public ErrorEnum<LaunchError> {
 public:
  struct WindowFailed {
    AnyError source;  // the windowing layer's error
    static constexpr auto shape = debug_form::wrapper("WindowFailed");
    std::string display() const { return "the application window could not be created"; }
  };
  struct NoGraphicsAdapter
      : UnitVariant<"NoGraphicsAdapter",
                    "a suitable graphics adapter or device could not be found"> {};
  using Variant = std::variant<WindowFailed, NoGraphicsAdapter>;
  LaunchError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
