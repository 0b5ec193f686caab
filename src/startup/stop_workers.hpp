#pragma once
// Stopping the workers at the end: every one of them is stopped, in order, whatever the ones
// before reported, so that no worker is left running (and tearing down its devices) while the
// program exits. The first failure is the one reported.

#include <expected>
#include <functional>
#include <initializer_list>

#include "base/error.hpp"

namespace tolva {

// One worker's stop: sends its stop request, waits for it, and returns its outcome.
using WorkerStop = std::move_only_function<std::expected<void, AnyError>()>;

// Calls every stop in order; returns the first failure, or success.
[[nodiscard]] std::expected<void, AnyError> stop_workers(std::initializer_list<WorkerStop*> stops);

// The stop of a worker handle whose stop() returns std::expected<void, SomeError>.
template <class Handle>
[[nodiscard]] WorkerStop stop_of(Handle& handle) {
  return [&handle]() -> std::expected<void, AnyError> {
    auto stopped = std::move(handle).stop();
    if (!stopped) return std::unexpected(box_error(std::move(stopped.error())));
    return {};
  };
}

}  // namespace tolva
