// The gamepad worker's cost while nothing happens: it asks SDL for events and waits at most
// 1 ms on its control channel, over and over. Reported as percent of one core, next to the
// reference: a thread that only waits on a channel with the same 1 ms time-out.
//
// The process is otherwise idle while measuring (the main thread sleeps), so the process's CPU
// time over the interval is the worker's.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <thread>

#include "gamepad_thread/gamepad_thread.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
constexpr auto kWarmUp = 500ms;
constexpr auto kInterval = 10s;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Percent of one core that the process uses over kInterval, after kWarmUp.
double idle_percent() {
  std::this_thread::sleep_for(kWarmUp);
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kInterval);
  const double cpu = process_cpu_seconds() - cpu_before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  return 100.0 * cpu / wall;
}

double reference_percent = 0;

void BM_ChannelWaitOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto [sender, receiver] = make_channel<GamepadStop>();
    std::thread waiter([rx = std::move(receiver)]() mutable {
      while (!rx.recv_timeout(1ms)) {
      }
    });
    reference_percent = idle_percent();
    (void)sender.send(GamepadStop{});
    waiter.join();
  }
  state.counters["core_percent"] = reference_percent;
}

void BM_GamepadWorkerIdle(benchmark::State& state) {
  double percent = 0;
  for (auto _ : state) {
    auto [sound_sender, sound_receiver] = make_channel<SoundRequest>();
    auto worker = GamepadThread::start(Config{}, std::move(sound_sender));
    percent = idle_percent();
    if (auto stopped = std::move(worker).stop(); !stopped) {
      state.SkipWithError(stopped.error().display().c_str());
    }
  }
  state.counters["core_percent"] = percent;
  if (reference_percent > 0) state.counters["vs_channel_wait"] = percent / reference_percent;
}

BENCHMARK(BM_ChannelWaitOnly)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_GamepadWorkerIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tolva

BENCHMARK_MAIN();
