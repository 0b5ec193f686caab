#include "sound_thread/sound_worker.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/console.hpp"
#include "sound_bank/sample_table.hpp"
#include "sound_bank/sound_bank.hpp"
#include "sound_thread/layered_sinks.hpp"
#include "sound_thread/live_output.hpp"
#include "worker/worker.hpp"

namespace tolva {
namespace {

std::vector<SoundBank> build_banks(const std::vector<BankConfig>& configs, const SampleTable& table,
                                   const SamplerLevels& levels) {
  std::vector<SoundBank> banks;
  banks.reserve(configs.size());
  for (const auto& config : configs) {
    auto bank = SoundBank::from_config(config, table, levels);
    if (!bank) panic("Failed to find sound sample, which should just have been loaded");
    banks.push_back(std::move(*bank));
  }
  return banks;
}

// Whether loading went through every entry; it stops early only for a quit.
bool holds_every_sample(const SampleTable& table, const std::vector<BankConfig>& banks) {
  return std::ranges::all_of(banks, [&](const BankConfig& bank) {
    return std::ranges::all_of(bank.samples, [&](const SampleConfig& entry) {
      return table.find(entry.resolved_path) != nullptr;
    });
  });
}

using Clock = std::chrono::steady_clock;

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

// A play that came while the output was Pending, kept until it can sound (or none).
struct HeldPlay {
  bool present = false;
  SoundRequest request = SoundRequest::cut();
  Clock::time_point at{};

  void hold(const SoundRequest& play) {
    present = true;
    request = play;
    at = Clock::now();
  }
};

// While a play is held: asks the output in steps whether it runs, and gives the play back once
// it does; a newer request comes first (the caller holds it in place of the older play, which it
// would cut anyway). A play held for longer than LiveOutput::kPlayWaitsAtMost is dropped, and
// said.
std::expected<std::optional<SoundRequest>, RecvError> request_or_held(SoundReceiver& requests,
                                                                      LiveOutput& output,
                                                                      HeldPlay& held) {
  while (held.present) {
    if (!output.waiting()) {
      held.present = false;
      return std::optional(held.request);
    }
    if (Clock::now() - held.at > LiveOutput::kPlayWaitsAtMost) {
      if (held.request.kind == SoundRequest::Kind::PlayBank) {
        console::err(
            "SoundThread: Dropping play_bank {}: the sound output did not come within {} s",
            held.request.bank_index, LiveOutput::kPlayWaitsAtMost.count());
      }
      held.present = false;
      break;
    }
    auto request = request_within(requests, LiveOutput::kPendingPoll);
    if (!request || *request) return request;
  }
  return std::optional<SoundRequest>();
}

// The next request, or a held play once the output runs. Until the output's quiet time the
// stream carries sound; after it the current sink is released (its sound has ended), its voice
// freed and the stream made quiet, then the worker blocks until a request comes.
std::expected<SoundRequest, RecvError> next_request(SoundReceiver& requests, LiveOutput& output,
                                                    std::optional<AudioSink>& current,
                                                    LayeredSinks& layered, HeldPlay& held) {
  auto request = request_or_held(requests, output, held);
  if (request && !*request) {
    request = request_while_collecting(requests, output, (current ? 1 : 0) + layered.size());
  }
  if (request && !*request) {
    request =
        request_within(requests, std::max(output.quiet_at() - Clock::now(), Clock::duration{}));
  }
  if (request && !*request) {
    current.reset();
    layered.clear();
    request = request_while_collecting(requests, output, 0);
  }
  if (!request) return std::unexpected(request.error());
  if (*request) return std::move(**request);
  output.report_period();   // the stream has played: its blocks are known
  (void)output.go_quiet();  // not when a voice was never handed back: the device has stopped
  return requests.recv();
}

}  // namespace

std::expected<void, SoundThreadError> run_sound_worker(Config config, SoundReceiver& requests,
                                                       StartGate output_gate) {
  // Declared in this order so that they go in the reverse one: the current sink first (which
  // silences it), then the output, the banks and the samples.
  // A quit that comes while the samples load (the window was closed) ends loading between two
  // files or within a decode: nothing is left to play for.
  const LoadStop quit_queued = [&requests] {
    return requests.any_queued(
        [](const SoundRequest& request) { return request.kind == SoundRequest::Kind::Quit; });
  };
  auto table = load_samples(config.banks, config.loudness, quit_queued);
  if (!table) return std::unexpected(SoundThreadError::sample_load(std::move(table.error())));
  if (!holds_every_sample(*table, config.banks)) return {};  // cut short by that quit
  const std::vector<SoundBank> banks =
      build_banks(config.banks, *table, {.volume = config.volume, .loudness = config.loudness});
  // Known once, so that serving a play adds no walk over the bank's samples.
  std::vector<Clock::duration> longest;
  longest.reserve(banks.size());
  for (const auto& bank : banks) longest.push_back(longest_sample(bank));
  output_gate.wait();
  // No server or no device at all ends the worker; one that is slow to set the stream up leaves
  // the output Pending, and plays wait for it.
  auto output = LiveOutput::open();
  if (!output) return std::unexpected(SoundThreadError::open_sound_stream(output.error()));
  std::optional<AudioSink> current_sink;
  LayeredSinks layered;  // sounding under current_sink
  HeldPlay held;

  for (;;) {
    auto request = next_request(requests, *output, current_sink, layered, held);
    if (!request) return std::unexpected(SoundThreadError::recv(request.error()));
    if (request->kind == SoundRequest::Kind::Quit) return {};
    // A cut is served as a play of an empty bank: it cuts everything, layered sounds too.
    const SoundBank* bank = nullptr;
    Clock::duration length{};
    if (request->kind == SoundRequest::Kind::PlayBank) {
      const std::size_t index = request->bank_index;
      if (index >= banks.size()) {
        console::err("SoundThread: Ignoring play_bank {}: there is no bank with that index", index);
        continue;
      }
      bank = &banks[index];
      length = longest[index];
    }
    // A bank with `overlap` sounds over what plays; any other play, an empty bank's too, cuts it.
    const bool layer = bank != nullptr && bank->config().overlap && !bank->samples().empty();
    if (output->waiting()) {
      held.hold(*request);
      continue;
    }
    std::optional<AudioSink> sink;
    if (auto created = output->create_sink(current_sink)) {
      sink = std::move(*created);
      if (layer) sink->set_layered();
      if (bank != nullptr) bank->play(*sink);
      output->sound_started(length, layer);
    } else if (output->state() == LiveOutput::State::Pending) {
      held.hold(*request);  // a new output, still being set up
      continue;
    } else {
      console::err("Failed to create sink: {}", created.error().display());
    }
    // The new sound is queued before the old ones are released, which silences them.
    if (layer && current_sink) {
      layered.push(std::move(*current_sink));
    } else if (!layer) {
      layered.clear();
    }
    current_sink = std::move(sink);
  }
}

}  // namespace tolva
