// Stopping the workers at the end: each is stopped, in order, whatever the one before reported,
// and the first failure is the one that comes back.

#include "startup/stop_workers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/io_error.hpp"

namespace tolva {
namespace {

// A worker thread that runs until its channel brings a stop, and its stop, which reports
// `outcome` once the thread has ended.
struct RunningWorker {
  explicit RunningWorker(std::vector<std::string>& into, std::string worker_name,
                         const char* outcome)
      : log(into), name(std::move(worker_name)), failure(outcome) {
    auto [sender, receiver] = make_channel<int>();
    stop_sender.emplace(std::move(sender));
    thread = std::thread([receiver = std::move(receiver)]() mutable { (void)receiver.recv(); });
  }
  ~RunningWorker() {
    if (thread.joinable()) thread.join();
  }

  WorkerStop stop() {
    return [this]() -> std::expected<void, AnyError> {
      (void)stop_sender->send(0);
      thread.join();
      log.push_back(name + " stopped");
      if (failure) return std::unexpected(box_error(IoError(IoError::Custom{"Other", failure})));
      return {};
    };
  }

  std::vector<std::string>& log;
  std::string name;
  const char* failure;
  std::optional<Sender<int>> stop_sender;
  std::thread thread;
};

TEST(StopWorkers, EveryWorkerIsStoppedInOrderAndTheFirstFailureIsReported) {
  const struct {
    const char* sound_failure;
    const char* gamepad_failure;
    const char* reported;  // nullptr: success
  } cases[] = {
      {nullptr, nullptr, nullptr},
      {"sound failed", nullptr, "sound failed"},
      {nullptr, "gamepad failed", "gamepad failed"},
      {"sound failed", "gamepad failed", "sound failed"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    RunningWorker sound(log, "sound", c.sound_failure);
    RunningWorker gamepad(log, "gamepad", c.gamepad_failure);
    WorkerStop stop_sound = sound.stop();
    WorkerStop stop_gamepad = gamepad.stop();
    const auto stopped = stop_workers({&stop_sound, &stop_gamepad});
    EXPECT_EQ(log, (std::vector<std::string>{"sound stopped", "gamepad stopped"}));
    EXPECT_FALSE(gamepad.thread.joinable()) << "the gamepad worker was left running";
    if (c.reported) {
      ASSERT_FALSE(stopped);
      EXPECT_EQ(stopped.error()->display(), c.reported);
    } else {
      EXPECT_TRUE(stopped);
    }
  }
}

}  // namespace
}  // namespace tolva
