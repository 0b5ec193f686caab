#include "config/bank_keys.hpp"

namespace tolva {

BankKeyMap banks_by_key(const std::vector<BankConfig>& banks) {
  BankKeyMap by_key;
  for (std::size_t index = 0; index < banks.size(); ++index) {
    if (banks[index].key) by_key.insert_or_assign(*banks[index].key, index);  // the later wins
  }
  return by_key;
}

}  // namespace tolva
