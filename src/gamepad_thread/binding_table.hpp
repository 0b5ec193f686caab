#pragma once
// Which bank a gamepad button plays: on its release; with `hold`, from its press to its release.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "gamepad/button.hpp"

namespace tolva {

// Which bank a button plays: per device selector (a gamepad number, or any gamepad) a map
// from button identity to bank index. Built once from the bank list; later banks win.
class BindingTable {
 public:
  [[nodiscard]] static BindingTable from_banks(const std::vector<BankConfig>& banks);
  // The gamepad's own binding for the button, else the any-gamepad one.
  [[nodiscard]] std::optional<std::size_t> find(std::size_t gamepad, GamepadButton button) const;
  // Whether the bank has `hold`: it sounds from its button's press until the release.
  [[nodiscard]] bool holds(std::size_t bank) const { return bank < hold_.size() && hold_[bank]; }

 private:
  using DeviceSelector = std::optional<std::size_t>;  // nullopt: any gamepad
  std::map<DeviceSelector, std::map<GamepadButton, std::size_t>> banks_by_device_;
  std::vector<bool> hold_;  // by bank index
};

}  // namespace tolva
