#include "sound_thread/sound_worker.hpp"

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

// The next request. While released sinks still hold voices (after a burst of plays), wait in
// steps of a few audio periods and free them as the audio thread lets go, so their memory does
// not linger until the next request; then block until a request comes.
std::expected<SoundRequest, RecvError> next_request(SoundReceiver& requests, LiveOutput& output,
                                                    std::size_t live_sinks) {
  constexpr auto kStep = std::chrono::milliseconds(5);
  constexpr int kMaxSteps = 40;  // a stopped device never lets go: stop waiting for it
  for (int step = 0; step < kMaxSteps && output.voices_in_memory() > live_sinks; ++step) {
    auto request = requests.recv_timeout(kStep);
    if (request) return std::move(*request);
    if (request.error().kind() == RecvTimeoutError::Kind::Disconnected) {
      return std::unexpected(RecvError{});
    }
    output.collect_released();
  }
  return requests.recv();
}

}  // namespace

std::expected<void, SoundThreadError> run_sound_worker(Config config, SoundReceiver& requests) {
  // Declared in this order so that they go in the reverse one: the current sink first (which
  // silences it), then the output, the banks and the samples.
  auto table = load_samples(config.banks);
  if (!table) return std::unexpected(SoundThreadError::sample_load(std::move(table.error())));
  const std::vector<SoundBank> banks = build_banks(config.banks, *table);
  auto output = LiveOutput::open();
  if (!output) return std::unexpected(SoundThreadError::open_sound_stream(output.error()));
  std::optional<AudioSink> current_sink;

  for (;;) {
    auto request = next_request(requests, *output, current_sink ? 1 : 0);
    if (!request) return std::unexpected(SoundThreadError::recv(request.error()));
    if (request->kind == SoundRequest::Kind::Quit) return {};

    const std::size_t index = request->bank_index;
    if (index >= banks.size()) {
      console::err("SoundThread: Ignoring play_bank {}: there is no bank with that index", index);
      continue;
    }
    std::optional<AudioSink> sink;
    if (auto created = output->create_sink(current_sink)) {
      sink = std::move(*created);
      banks[index].play(*sink);
    } else {
      console::err("Failed to create sink: {}", created.error().display());
    }
    // The new sound is queued before the old one is released, which silences it.
    current_sink = std::move(sink);
  }
}

}  // namespace tolva
