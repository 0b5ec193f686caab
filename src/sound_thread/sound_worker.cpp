#include "sound_thread/sound_worker.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/console.hpp"
#include "sound_bank/sample_table.hpp"
#include "sound_bank/sound_bank.hpp"
#include "sound_thread/live_output.hpp"
#include "worker/worker.hpp"

namespace tolva {
namespace {

std::vector<SoundBank> build_banks(const std::vector<BankConfig>& configs,
                                   const SampleTable& table) {
  std::vector<SoundBank> banks;
  banks.reserve(configs.size());
  for (const auto& config : configs) {
    auto bank = SoundBank::from_config(config, table);
    if (!bank) panic("Failed to find sound sample, which should just have been loaded");
    banks.push_back(std::move(*bank));
  }
  return banks;
}

using Clock = std::chrono::steady_clock;

// How long the output keeps its stream after the last sound has ended (see LiveOutput).
constexpr auto kQuietAfter = std::chrono::seconds(5);

// The longest that a play of `bank` can sound: the length of its longest sample.
Clock::duration longest_sample(const SoundBank& bank) {
  Clock::duration longest{};
  for (const auto& sample : bank.samples()) {
    const auto& audio = *sample->audio;
    if (audio.sample_rate == 0) continue;
    const std::chrono::duration<double> length(static_cast<double>(audio.frames()) /
                                               audio.sample_rate);
    longest = std::max(longest, std::chrono::ceil<Clock::duration>(length));
  }
  return longest;
}

// A request that comes within `timeout`, or nothing.
std::expected<std::optional<SoundRequest>, RecvError> request_within(SoundReceiver& requests,
                                                                     Clock::duration timeout) {
  auto request = requests.recv_timeout(timeout);
  if (request) return std::optional(std::move(*request));
  if (request.error().kind() == RecvTimeoutError::Kind::Disconnected) {
    return std::unexpected(RecvError{});
  }
  return std::optional<SoundRequest>();
}

// A request that comes while released sinks still hold voices, or nothing: waits in steps of a
// few audio periods and frees the voices as the audio thread lets go of them, so their memory
// does not linger.
std::expected<std::optional<SoundRequest>, RecvError> request_while_collecting(
    SoundReceiver& requests, LiveOutput& output, std::size_t live_sinks) {
  constexpr auto kStep = std::chrono::milliseconds(5);
  constexpr int kMaxSteps = 40;  // a stopped device never lets go: stop waiting for it
  for (int step = 0; step < kMaxSteps && output.voices_in_memory() > live_sinks; ++step) {
    auto request = request_within(requests, kStep);
    if (!request || *request) return request;
    output.collect_released();
  }
  return std::optional<SoundRequest>();
}

// The next request. Until `quiet_at` the stream stays open; after it the current sink is
// released (its sound has ended), its voice freed and the stream closed, then the worker blocks
// until a request comes.
std::expected<SoundRequest, RecvError> next_request(SoundReceiver& requests, LiveOutput& output,
                                                    std::optional<AudioSink>& current,
                                                    Clock::time_point quiet_at) {
  auto request = request_while_collecting(requests, output, current ? 1 : 0);
  if (request && !*request) {
    request = request_within(requests, std::max(quiet_at - Clock::now(), Clock::duration{}));
  }
  if (request && !*request) {
    current.reset();
    request = request_while_collecting(requests, output, 0);
  }
  if (!request) return std::unexpected(request.error());
  if (*request) return std::move(**request);
  (void)output.go_quiet();  // not when a voice was never handed back: the device has stopped
  return requests.recv();
}

}  // namespace

std::expected<void, SoundThreadError> run_sound_worker(Config config, SoundReceiver& requests,
                                                       StartGate output_gate) {
  // Declared in this order so that they go in the reverse one: the current sink first (which
  // silences it), then the output, the banks and the samples.
  auto table = load_samples(config.banks);
  if (!table) return std::unexpected(SoundThreadError::sample_load(std::move(table.error())));
  const std::vector<SoundBank> banks = build_banks(config.banks, *table);
  // Known once, so that serving a play adds no walk over the bank's samples.
  std::vector<Clock::duration> longest;
  longest.reserve(banks.size());
  for (const auto& bank : banks) longest.push_back(longest_sample(bank));
  output_gate.wait();
  auto output = LiveOutput::open();
  if (!output) return std::unexpected(SoundThreadError::open_sound_stream(output.error()));
  std::optional<AudioSink> current_sink;
  auto quiet_at = Clock::now() + kQuietAfter;

  for (;;) {
    auto request = next_request(requests, *output, current_sink, quiet_at);
    if (!request) return std::unexpected(SoundThreadError::recv(request.error()));
    if (request->kind == SoundRequest::Kind::Quit) return {};
    if (request->kind == SoundRequest::Kind::Cut) {
      current_sink.reset();  // releasing the sink silences it
      quiet_at = Clock::now() + kQuietAfter;
      continue;
    }

    const std::size_t index = request->bank_index;
    if (index >= banks.size()) {
      console::err("SoundThread: Ignoring play_bank {}: there is no bank with that index", index);
      continue;
    }
    std::optional<AudioSink> sink;
    if (auto created = output->create_sink(current_sink)) {
      sink = std::move(*created);
      banks[index].play(*sink);
      output->start();
      quiet_at = Clock::now() + longest[index] + kQuietAfter;
    } else {
      console::err("Failed to create sink: {}", created.error().display());
    }
    // The new sound is queued before the old one is released, which silences it.
    current_sink = std::move(sink);
  }
}

}  // namespace tolva
