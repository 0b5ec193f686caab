/*
 * Builds the button-to-bank maps from the configuration and searches them, trying the gamepad's
 * own bindings before those for any gamepad.
 */
#include "gamepad_thread/binding_table.hpp"

namespace tolva {

BindingTable BindingTable::from_banks(const std::vector<BankConfig>& banks) {
  BindingTable table;
  table.hold_.reserve(banks.size());
  for (std::size_t index = 0; index < banks.size(); ++index) {
    // Pushed before the skip below, so that hold_ has an entry for every bank and stays aligned
    // with the stored indexes.
    table.hold_.push_back(banks[index].hold);
    const auto& gamepad = banks[index].gamepad;
    if (!gamepad) continue;  // still counts towards the index
    table.banks_by_device_[gamepad->device][gamepad->button_id] = index;
  }
  return table;
}

std::optional<std::size_t> BindingTable::find(std::size_t gamepad, GamepadButton button) const {
  // A miss in the gamepad's own map still goes on to the any-gamepad map.
  for (const DeviceSelector selector : {DeviceSelector(gamepad), DeviceSelector()}) {
    const auto device = banks_by_device_.find(selector);
    if (device == banks_by_device_.end()) continue;
    const auto bank = device->second.find(button);
    if (bank != device->second.end()) return bank->second;
  }
  return std::nullopt;
}

}  // namespace tolva
