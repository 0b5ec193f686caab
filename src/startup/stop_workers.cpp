/*
 * Runs every stop even after a failure; later failures are dropped once `first` holds one.
 */
#include "startup/stop_workers.hpp"

namespace tolva {

std::expected<void, AnyError> stop_workers(std::initializer_list<WorkerStop*> stops) {
  std::expected<void, AnyError> first = {};
  for (WorkerStop* stop : stops) {
    auto stopped = (*stop)();
    if (!stopped && first) first = std::move(stopped);
  }
  return first;
}

}  // namespace tolva
