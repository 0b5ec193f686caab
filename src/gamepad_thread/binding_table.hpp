#pragma once
// Which bank a gamepad button release plays.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "gamepad/button.hpp"

namespace tolva {

// Which bank a release plays: per device selector (a gamepad number, or any gamepad) a map
// from button identity to bank index. Built once from the bank list; later banks win.
class BindingTable {
 public:
  [[nodiscard]] static BindingTable from_banks(const std::vector<BankConfig>& banks);
  // The gamepad's own binding for the button, else the any-gamepad one.
  [[nodiscard]] std::optional<std::size_t> find(std::size_t gamepad, GamepadButton button) const;

 private:
  using DeviceSelector = std::optional<std::size_t>;  // nullopt: any gamepad
  std::map<DeviceSelector, std::map<GamepadButton, std::size_t>> banks_by_device_;
};

}  // namespace tolva
