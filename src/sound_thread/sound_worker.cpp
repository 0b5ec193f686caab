#include "sound_thread/sound_worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/console.hpp"
#include "base/escape.hpp"
#include "sound_bank/background_preparation.hpp"
#include "sound_bank/background_set_load.hpp"
#include "sound_bank/loudness.hpp"
#include "sound_bank/prepared_samples.hpp"
#include "sound_bank/sample_reuse.hpp"
#include "sound_bank/sample_table.hpp"
#include "sound_bank/sound_bank.hpp"
#include "sound_thread/bank_play.hpp"
#include "sound_thread/held_plays.hpp"
#include "sound_thread/live_output.hpp"
#include "sound_thread/set_reload.hpp"
#include "sound_thread/sounding_sinks.hpp"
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

using Clock = SoundClock;

// The longest that a play of `bank` can sound: the length of its longest sample; a bank that
// loops sounds until it is released or cut.
Clock::duration longest_sample(const SoundBank& bank) {
  if (bank.config().loop && !bank.samples().empty()) return Clock::duration::max();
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

// The banks as they play: the samples, the banks built on them, the longest sound of each bank,
// and the preparation of the samples for the output's format (see background_preparation.hpp).
struct PlaySet {
  SampleTable table;
  SampleOrigins origins;  // of every sample in `table`, for a reload to take them over
  Config config;          // what the banks were built from
  std::vector<SoundBank> banks;
  std::vector<Clock::duration> longest;
  std::optional<audio::DeviceFormat> device;         // what the samples are prepared, or being, for
  std::unique_ptr<BackgroundPreparation> preparing;  // while samples are being prepared
  // Abandoned for a new set or format, each with the sample it had under way: dropped once that
  // is back, so that no play waits for it.
  std::vector<std::unique_ptr<BackgroundPreparation>> retiring;
  std::vector<std::string> pending;  // keys not handed over yet
  PreparedSamples prepared;          // so far, for `device`
  // The samples prepared for `device`, each with its own part of `prepared`: a reload that takes
  // one over counts it in again.
  std::unordered_map<std::string, PreparedSamples> prepared_keys;
  bool lock_reported = false;  // the lock limit has been named on standard error
};

// Builds the banks on the samples as they are, and knows each bank's longest sound once, so that
// serving a play adds no walk over the bank's samples.
void build_play_set(PlaySet& set, const Config& config) {
  set.config = config;
  set.banks =
      build_banks(config.banks, set.table, {.volume = config.volume, .loudness = config.loudness});
  set.longest.clear();
  set.longest.reserve(set.banks.size());
  for (const auto& bank : set.banks) set.longest.push_back(longest_sample(bank));
}

double mebibytes(std::size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Sets the preparation under way aside: its thread finishes its sample beside the worker.
void retire_preparation(PlaySet& set) {
  if (set.preparing) set.retiring.push_back(std::move(set.preparing));
}

// Drops the set-aside preparations whose samples are back (what they made belongs to no set).
void drop_retired(PlaySet& set) {
  std::erase_if(set.retiring, [](const std::unique_ptr<BackgroundPreparation>& preparation) {
    while (preparation->take()) {
    }
    return preparation->idle();
  });
}

// Hands the next sample over to be prepared; one at a time, so that no more than one sample is
// held twice. Once every one has come back, says once when they could not all be locked.
void hand_over_next(PlaySet& set) {
  if (!set.pending.empty()) {
    std::string key = std::move(set.pending.back());
    set.pending.pop_back();
    auto sample = set.table.find(key);
    set.preparing->prepare(std::move(key), std::move(sample));
    return;
  }
  set.preparing.reset();
  const PreparedSamples& prepared = set.prepared;
  if (prepared.all_locked() || set.lock_reported) return;
  set.lock_reported = true;
  console::err(
      "SoundThread: only {:.1f} MiB of the samples' {:.1f} MiB could be locked in memory (ulimit "
      "-l allows {:.1f} MiB); under memory pressure the rest may be paged out, and a play of it "
      "may then drop out",
      mebibytes(prepared.locked_bytes), mebibytes(prepared.bytes), mebibytes(prepared.limit_bytes));
}

// Starts preparing every sample for `device` beside the worker, unless they are prepared, or
// being prepared, for it already.
void begin_preparing(PlaySet& set, audio::DeviceFormat device) {
  if (set.device == device) return;
  set.device = device;
  retire_preparation(set);  // abandons one for another format
  set.preparing = std::make_unique<BackgroundPreparation>(device);
  set.pending = set.table.keys();
  set.prepared = {};
  set.prepared_keys.clear();
  hand_over_next(set);
}

// Takes in what has been prepared, each sample in the place of the one it was made from, in the
// table and in every bank, whose entries are made ready to play on the output as they are.
void take_prepared(PlaySet& set) {
  while (set.preparing) {
    auto result = set.preparing->take();
    if (!result) return;
    set.table.insert(result->key, result->after);
    set.prepared_keys.insert_or_assign(result->key, result->report);
    for (auto& bank : set.banks) bank.adopt(result->before.get(), result->after, *set.device);
    set.prepared.add(result->report);
    result.reset();  // the sample before goes here, unless a cursor still plays it
    hand_over_next(set);
  }
}

// Reloads of the set: the one whose samples load beside the worker, and the newest that came
// meanwhile, which loads next (those between are dropped: the newest file is what counts).
struct Reloads {
  Receiver<SetReload>* mailbox = nullptr;  // none for a worker started without one
  std::optional<SetReload> under_way{};
  std::optional<BackgroundSetLoad> loading{};  // the samples of `under_way`
  std::optional<SetReload> waiting{};
};

void start_loading(Reloads& reloads, const PlaySet& set) {
  if (reloads.loading || !reloads.waiting) return;
  reloads.under_way = std::move(reloads.waiting);
  reloads.waiting.reset();
  const Config& config = reloads.under_way->config;
  reloads.loading.emplace(config.banks, config.loudness, set.table, set.origins);
}

// Takes the sets that wait in the mailbox, the newest kept, and starts loading it unless a load
// runs.
void take_reloads(Reloads& reloads, const PlaySet& set) {
  if (!reloads.mailbox) return;
  while (auto next = reloads.mailbox->recv_timeout(Clock::duration::zero())) {
    reloads.waiting = std::move(*next);
  }
  start_loading(reloads, set);
}

// Puts the loaded set in the place of the one that plays. What sounds goes on (its sinks hold
// their sounds), but no longer counts as any bank's: the indices name the new banks now. The
// samples taken over keep their preparation for the output; the others are prepared beside the
// worker as at start.
void swap_in(PlaySet& set, SetLoad loaded, const Config& config, SoundingSinks& sinks,
             HeldPlays& held) {
  retire_preparation(set);  // what is under way is abandoned: its sample is prepared again below
  // A bank that did not change keeps its sounds: a toggled one stays toggled.
  sinks.follow_banks(unchanged_banks(set.config.banks, config.banks));
  std::unordered_map<std::string, PreparedSamples> ready;
  for (const auto& key : loaded.reused_keys) {
    // The newest of it: the worker may have prepared it while the load ran.
    if (auto latest = set.table.find(key)) {
      loaded.table.insert(key, latest);
      if (const auto prepared = set.prepared_keys.find(key); prepared != set.prepared_keys.end()) {
        ready.insert(*prepared);
      }
    }
  }
  set.table = std::move(loaded.table);
  set.origins = std::move(loaded.origins);
  build_play_set(set, config);  // the banks before, and what only they held, go here
  set.pending.clear();
  set.prepared = {};
  set.prepared_keys = std::move(ready);
  if (set.device) {
    const audio::DeviceFormat device = *set.device;
    for (const auto& [key, report] : set.prepared_keys) {
      set.prepared.add(report);  // the report counts what was taken over, locked as it was
      const auto sample = set.table.find(key);
      for (auto& bank : set.banks) bank.adopt(sample.get(), sample, device);
    }
    for (auto& key : set.table.keys()) {
      if (!set.prepared_keys.contains(key)) set.pending.push_back(std::move(key));
    }
    set.preparing = std::make_unique<BackgroundPreparation>(device);
    hand_over_next(set);
  }
  held.clear();  // they name banks of the set before
}

// Takes in a finished load: a set with a sample that failed is refused as a whole, and the one
// that plays stays; otherwise it is swapped in and said in one line.
void take_loaded(Reloads& reloads, PlaySet& set, SoundingSinks& sinks, HeldPlays& held) {
  if (!reloads.loading) return;
  auto outcome = reloads.loading->take();
  if (!outcome) return;
  reloads.loading.reset();
  SetReload reload = std::move(*reloads.under_way);
  reloads.under_way.reset();
  if (!*outcome) {
    const std::filesystem::path file = outcome->error().file();
    const SoundThreadError error(SoundThreadError::SampleLoad{std::move(outcome->error())});
    const std::string line =
        fmt::format("Reload: {} (file: {})", printable(error.display()), printable(file.native()));
    console::err_line(line);
    if (reload.on_said) reload.on_said(false, line);
  } else if (!holds_every_sample((*outcome)->table, reload.config.banks)) {
    // cut short: only a quit does that, and the worker ends
  } else {
    const std::size_t loaded = (*outcome)->loaded;
    const std::size_t reused = (*outcome)->reused;
    swap_in(set, std::move(**outcome), reload.config, sinks, held);
    const std::string line = fmt::format(
        "Reloaded {}: {} banks, {} samples loaded, {} reused, 0 failed{}",
        printable(reload.path.native()), set.banks.size(), loaded, reused, reload.waits);
    console::out_line(line);
    if (reload.on_swapped) reload.on_swapped(set.config);
    if (reload.on_said) reload.on_said(true, line);
  }
  start_loading(reloads, set);
}

// A request that comes within `timeout`, or nothing.
std::expected<std::optional<SoundRequest>, RecvError> request_within(SoundReceiver& requests,
                                                                     Clock::duration timeout) {
  auto request = requests.recv_timeout(timeout);
  if (request) return std::optional(std::move(*request));
  if (request.error().is<RecvTimeoutError::Disconnected>()) {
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
  for (int step = 0; step < kMaxSteps && output.voices_in_memory() > live_sinks && !output.lost();
       ++step) {
    auto request = request_within(requests, kStep);
    if (!request || *request) return request;
    output.collect_released();
  }
  return std::optional<SoundRequest>();
}

// While plays are held: asks the output in steps whether it runs, and gives the oldest back once
// it does. A newer play or cut is held after them, so that they sound in the order they came;
// any other request comes first. A play held for longer than LiveOutput::kPlayWaitsAtMost is
// dropped, and said.
std::expected<std::optional<SoundRequest>, RecvError> request_or_held(SoundReceiver& requests,
                                                                      LiveOutput& output,
                                                                      HeldPlays& held) {
  held.forget_taken();
  while (!held.empty()) {
    if (!output.waiting()) return held.take();
    held.drop_older_than(LiveOutput::kPlayWaitsAtMost);
    if (held.empty()) break;
    auto request = request_within(requests, LiveOutput::kPendingPoll);
    if (!request) return request;
    if (!*request) continue;
    const auto kind = (*request)->kind;
    if (kind != SoundRequest::Kind::PlayBank && kind != SoundRequest::Kind::Cut) return request;
    held.hold(**request);
  }
  return std::optional<SoundRequest>();
}

// How often the worker looks, while sounds may play, whether the stream was lost under them.
constexpr auto kLossCheck = std::chrono::milliseconds(20);

// The stream was lost under the sounds (the server moved it to another rate, say): it carries
// silence already, as what it mixes was prepared for the format before. The sinks and the output
// go; the loops that sounded are held to play again, in their order, on the next output, where
// they are prepared for its format. What was to end on its own is not played again.
void restart_after_loss(LiveOutput& output, SoundingSinks& sinks, const PlaySet& set,
                        HeldPlays& held) {
  std::vector<std::size_t> loops;
  for (const std::size_t bank : sinks.sounding_banks()) {
    if (bank < set.banks.size() && set.banks[bank].config().loop) loops.push_back(bank);
  }
  sinks.clear();
  output.let_go_if_lost();
  output.sounds_end_at(sinks.last_sound_ends());
  for (const std::size_t bank : loops) held.hold(SoundRequest::play_bank(bank));
}

// The next request, or a held play once the output runs. Until the output's quiet time the
// stream carries sound; after it the sinks are released (their sounds have ended), their voices
// freed and the stream made quiet, then the worker blocks until a request comes. A stream lost
// meanwhile is let go, and its loops are held to play again (restart_after_loss).
std::expected<SoundRequest, RecvError> next_request(SoundReceiver& requests, LiveOutput& output,
                                                    SoundingSinks& sinks, HeldPlays& held,
                                                    const PlaySet& set) {
  for (;;) {
    auto request = request_or_held(requests, output, held);
    if (request && !*request) {
      request = request_while_collecting(requests, output, sinks.size());
    }
    // A looping sound keeps the quiet time at the last time point there is: the wait goes in
    // steps that a channel's timed wait can take, and that look for a lost stream.
    if (request && !*request) {
      do {
        const auto left = std::max(output.quiet_at() - Clock::now(), Clock::duration{});
        request = request_within(requests, std::min<Clock::duration>(left, kLossCheck));
      } while (request && !*request && Clock::now() < output.quiet_at() && !output.lost());
    }
    if (request && !*request && output.lost()) {
      restart_after_loss(output, sinks, set, held);
      continue;
    }
    if (request && !*request) {
      sinks.clear();
      request = request_while_collecting(requests, output, 0);
    }
    if (!request) return std::unexpected(request.error());
    if (*request) return std::move(**request);
    output.report_period();   // the stream has played: its blocks are known
    (void)output.go_quiet();  // not when a voice was never handed back: the device has stopped
    return requests.recv();
  }
}

// While samples are being prepared, or a new set loads, each is taken in as it comes, between
// requests.
std::expected<SoundRequest, RecvError> next_request_while_preparing(SoundReceiver& requests,
                                                                    LiveOutput& output,
                                                                    SoundingSinks& sinks,
                                                                    HeldPlays& held, PlaySet& set,
                                                                    Reloads& reloads) {
  constexpr auto kStep = std::chrono::milliseconds(2);
  const auto take_background = [&] {
    take_prepared(set);
    drop_retired(set);
    take_loaded(reloads, set, sinks, held);
  };
  // A held play waits for the output first; its wait takes in nothing meanwhile, and is short.
  for (take_background(); (set.preparing || !set.retiring.empty() || reloads.loading) &&
                          held.empty() && !output.lost();
       take_background()) {
    auto request = request_within(requests, kStep);
    if (!request) return std::unexpected(request.error());
    if (*request) return std::move(**request);
  }
  return next_request(requests, output, sinks, held, set);
}

// The outputs the configuration asks for: without `outputs`, the default output alone, as ever.
AudioOutputOptions output_options(const std::optional<OutputsConfig>& outputs) {
  AudioOutputOptions options;
  if (!outputs) return options;
  const auto gain = [](std::optional<double> db) {
    return static_cast<float>(audio::gain_of_decibels(db.value_or(0.0)));
  };
  options.gain = gain(outputs->speakers.volume);
  if (const auto& microphone = outputs->microphone) {
    options.microphone = audio::VirtualMicrophone{.name = microphone->name,
                                                  .gain = gain(microphone->volume),
                                                  .voice = microphone->voice,
                                                  .voice_gain = gain(microphone->voice_volume)};
  }
  return options;
}

// Where a play of `bank` sounds; a cut, on every output.
SinkRoute route_of(const SoundBank* bank) {
  if (!bank) return SinkRoute::Both;
  switch (bank->config().output) {
    case BankOutput::Speakers:
      return SinkRoute::Speakers;
    case BankOutput::Microphone:
      return SinkRoute::Microphone;
    case BankOutput::Both:
      break;
  }
  return SinkRoute::Both;
}

// How a play of `bank` loops and fades.
audio::Envelope envelope_of(const BankConfig& bank) {
  return {.loop = bank.loop,
          .fade_in_ms = bank.fade_in_ms,
          .fade_out_ms = bank.fade_out_ms,
          .loop_crossfade_ms = bank.loop_crossfade_ms};
}

// A release ends the sound of a bank with `hold`, over its fade-out; a play of it still held for
// the output is dropped, as it was let go before it could sound. Any other release is ignored.
void serve_release(std::size_t index, const PlaySet& set, SoundingSinks& sinks, HeldPlays& held,
                   LiveOutput& output) {
  if (index >= set.banks.size() || !set.banks[index].config().hold) return;
  held.drop_bank(index);
  if (sinks.release_bank(index) > 0) output.sounds_end_at(sinks.last_sound_ends());
}

// Tells the window, when there is one to tell.
void tell(const std::optional<SoundReportSender>& reports, SoundReport report) {
  if (reports) reports->report(std::move(report));
}

// How long the chosen sample sounds; a bank that loops sounds until it is released or cut.
Clock::duration sound_length(const BankConfig& bank, const BankPlay& play) {
  const auto& audio = *play.sample->audio;
  if (bank.loop || audio.sample_rate == 0) return Clock::duration::max();
  return std::chrono::ceil<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(audio.frames()) / audio.sample_rate));
}

}  // namespace

std::expected<void, SoundThreadError> run_sound_worker(Config config, SoundReceiver& requests,
                                                       StartGate output_gate,
                                                       Receiver<SetReload>* reloads,
                                                       std::optional<SoundReportSender> reports,
                                                       const std::function<void()>& on_running) {
  // Declared in this order so that they go in the reverse one: the current sink first (which
  // silences it), then the output, the banks and the samples.
  // A quit that comes while the samples load (the window was closed) ends loading between two
  // files or within a decode: nothing is left to play for.
  const LoadStop quit_queued = [&requests] {
    return requests.any_queued(
        [](const SoundRequest& request) { return request.kind == SoundRequest::Kind::Quit; });
  };
  // Looked at before they are read, for a reload to take over the files that did not change.
  SampleOrigins origins = origins_of(config.banks, config.loudness, quit_queued);
  auto table = load_samples(config.banks, config.loudness, quit_queued);
  if (!table)
    return std::unexpected(
        SoundThreadError(SoundThreadError::SampleLoad{std::move(table.error())}));
  if (!holds_every_sample(*table, config.banks)) return {};  // cut short by that quit
  PlaySet set;
  set.table = std::move(*table);
  set.origins = std::move(origins);
  build_play_set(set, config);
  output_gate.wait();
  // No server or no device at all ends the worker; one that is slow to set the stream up leaves
  // the output Pending, and plays wait for it.
  auto output = LiveOutput::open(output_options(config.outputs));
  if (!output)
    return std::unexpected(SoundThreadError(SoundThreadError::OpenSoundStream{output.error()}));
  if (const auto format = output->format()) begin_preparing(set, *format);
  if (on_running) on_running();
  SoundingSinks sinks;
  HeldPlays held;
  Reloads set_reloads{.mailbox = reloads};

  for (;;) {
    auto request = next_request_while_preparing(requests, *output, sinks, held, set, set_reloads);
    if (!request) return std::unexpected(SoundThreadError(SoundThreadError::Recv{request.error()}));
    if (request->kind == SoundRequest::Kind::Quit) return {};
    if (request->kind == SoundRequest::Kind::Reload) {
      take_reloads(set_reloads, set);
      continue;
    }
    if (request->kind == SoundRequest::Kind::Release) {
      serve_release(request->bank_index, set, sinks, held, *output);
      // Only a bank with `hold` takes a release; any other sounds on.
      const std::size_t released = request->bank_index;
      if (released < set.banks.size() && set.banks[released].config().hold) {
        tell(reports, {.kind = SoundReport::Kind::Released, .bank_index = released});
      }
      continue;
    }
    // A cut is served as a play of an empty bank: it cuts everything, layered sounds too.
    std::optional<std::size_t> index;
    if (request->kind == SoundRequest::Kind::PlayBank) {
      index = request->bank_index;
      if (*index >= set.banks.size()) {
        console::err("SoundThread: Ignoring play_bank {}: there is no bank with that index",
                     *index);
        continue;
      }
    }
    // A second play of a bank with `toggle` while it still sounds stops it, and plays nothing.
    if (index && set.banks[*index].config().toggle && sinks.sounds(*index)) {
      sinks.release_bank(*index);
      output->sounds_end_at(sinks.last_sound_ends());
      tell(reports, {.kind = SoundReport::Kind::Released, .bank_index = *index});
      continue;
    }
    // A bank with `overlap` sounds over what plays; any other play, an empty bank's too, cuts it.
    const bool layer =
        index && set.banks[*index].config().overlap && !set.banks[*index].samples().empty();
    const Clock::duration length = index ? set.longest[*index] : Clock::duration{};
    if (output->waiting()) {
      held.hold(*request);
      continue;
    }
    std::optional<AudioSink> sink;
    if (auto created =
            output->create_sink(sinks.current(), route_of(index ? &set.banks[*index] : nullptr))) {
      sink = std::move(*created);
      // A new output may play in another format: the samples are prepared for it anew.
      begin_preparing(set, sink->format());
      if (layer) sink->set_layered();
      if (!layer) tell(reports, {.kind = SoundReport::Kind::Cut});
      if (index) {
        const SoundBank& bank = set.banks[*index];
        sink->set_envelope(envelope_of(bank.config()));
        if (const auto chosen =
                bank.choose(sink->format(), velocity_gain(bank.config(), request->velocity))) {
          if (play_on(*sink, bank.config().title, *chosen)) {
            tell(reports, {.kind = SoundReport::Kind::Started,
                           .bank_index = *index,
                           .at = Clock::now(),
                           .length = sound_length(bank.config(), *chosen)});
          }
        }
      }
      output->sound_started(length, layer);
    } else if (output->state() == LiveOutput::State::Pending) {
      held.hold(*request);  // a new output, still being set up
      continue;
    } else {
      console::err("Failed to create sink: {}", printable(created.error().display()));
    }
    // The new sound is queued before the old ones are released, which fades them out.
    const Clock::duration fade_out =
        std::chrono::milliseconds(index ? set.banks[*index].config().fade_out_ms : 0);
    sinks.play(std::move(sink),
               {.bank = index, .ends = later_by(Clock::now(), length), .fade_out = fade_out},
               layer);
    output->sounds_end_at(sinks.last_sound_ends());
  }
}

}  // namespace tolva
