#include "startup/run_system.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>

#include <memory>
#include <utility>

#include "base/console.hpp"
#include "base/escape.hpp"
#include "base/unique_fd.hpp"
#include "config_watch/config_watch.hpp"
#include "control/control_thread.hpp"
#include "gamepad_thread/gamepad_thread.hpp"
#include "midi_thread/midi_thread.hpp"
#include "sampler_window/sampler_window.hpp"
#include "sound_request/sound_request.hpp"
#include "sound_thread/sound_thread.hpp"
#include "startup/reload_config.hpp"
#include "startup/stop_workers.hpp"
#include "worker/start_gate.hpp"
#include "worker/worker.hpp"

namespace tolva {

namespace {

// A bell for a worker that waits on descriptors: an eventfd, one descriptor to ring it with
// (shared by the copies of the function that rings) and one for the worker to wait on.
struct ReloadBell {
  std::shared_ptr<UniqueFd> ringer;
  UniqueFd waiter;
};

ReloadBell reload_bell() {
  UniqueFd ringer(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!ringer) panic("Reload: cannot create an eventfd");
  UniqueFd waiter(::fcntl(ringer.get(), F_DUPFD_CLOEXEC, 0));
  if (!waiter) panic("Reload: cannot duplicate an eventfd");
  return {std::make_shared<UniqueFd>(std::move(ringer)), std::move(waiter)};
}

// Watches the configuration file; a save reads it again (reload_config). Nothing when there is
// no path (a test's configuration) or the directory cannot be watched, which is said.
std::optional<ConfigWatch> watch_config(const std::filesystem::path& path, SetReloader reloader,
                                        std::function<void(const Config&)> on_swapped,
                                        const Config& started_with, ReloadSaid on_said) {
  if (path.empty()) return std::nullopt;
  auto watch = ConfigWatch::start(
      path, [path, reloader = std::move(reloader), on_swapped = std::move(on_swapped), started_with,
             on_said = std::move(on_said)] {
        reload_config(path, reloader, on_swapped, started_with, on_said);
      });
  if (!watch) {
    console::err("Reload: the configuration file is not watched: {}",
                 printable(watch.error().display()));
    return std::nullopt;
  }
  return std::move(*watch);
}

}  // namespace

std::expected<void, AnyError> run_system(const Config& config,
                                         const std::filesystem::path& config_path) {
  prepare_window();        // before any other thread exists, which would make it slower
  console::start_queue();  // from here on no line waits for the console
  // The workers set up their devices once the window is up, not while it starts: see StartGate.
  // The sound output opens while the window draws its first frame, so that the first key sounds
  // as soon as both are ready; the gamepads wait until the buttons show. Leaving this function
  // on any path opens the gates too.
  GateOpener output_gate;
  GateOpener gamepad_gate;
  // What sounds, and how the sound worker ended, for the window to show.
  auto [reports_out, reports_in] = make_sound_reports();
  const SoundReportSender reload_reports = reports_out;
  SoundThread sound_thread = SoundThread::start(config, output_gate.gate(), std::move(reports_out));
  // A reloaded set reaches the window, the listener, the gamepad and MIDI workers once the sound
  // worker has swapped it in.
  auto [window_banks, window_banks_in] = make_channel<Config>();
  auto [control_banks, control_banks_in] = make_channel<Config>();
  auto [gamepad_banks, gamepad_banks_in] = make_channel<Config>();
  auto [midi_banks, midi_banks_in] = make_channel<Config>();
  // The listener and the MIDI worker wait on descriptors: a bell tells them a set waits.
  ReloadBell control_bell = reload_bell();
  ReloadBell midi_bell = reload_bell();
  const WakeBell window_bell = reports_in.bell;
  // How each reload ends: said in the window, and to a `reload` from outside that waits for it.
  auto [control_outcomes, control_outcomes_in] = make_channel<ReloadOutcome>();
  std::optional<ConfigWatch> watch = watch_config(
      config_path, sound_thread.reloader(),
      [window_banks, control_banks, gamepad_banks, midi_banks, control_ring = control_bell.ringer,
       midi_ring = midi_bell.ringer, window_bell](const Config& reloaded) {
        if (midi_banks.send(reloaded)) (void)ring(*midi_ring);
        if (control_banks.send(reloaded)) (void)ring(*control_ring);
        (void)gamepad_banks.send(reloaded);
        if (window_banks.send(reloaded)) window_bell.ring();
      },
      config,
      [reload_reports, control_outcomes, control_ring = control_bell.ringer](
          bool reloaded, const std::string& line) {
        reload_reports.report(
            {.kind = reloaded ? SoundReport::Kind::Reloaded : SoundReport::Kind::ReloadRefused,
             .line = line});
        if (control_outcomes.send({.reloaded = reloaded, .line = line})) (void)ring(*control_ring);
      });
  ControlReload control_reload{.request = watch ? watch->requester() : std::function<void()>(),
                               .banks = std::move(control_banks_in),
                               .bell = std::move(control_bell.waiter),
                               .outcomes = std::move(control_outcomes_in)};
  GamepadThread gamepad_thread = GamepadThread::start(
      config, sound_thread.sender(), gamepad_gate.gate(), std::move(gamepad_banks_in));
  // MIDI notes play once the buttons show, like the gamepads.
  MidiThread midi_thread = MidiThread::start(
      config, sound_thread.sender(), gamepad_gate.gate(),
      MidiReload{.configs = std::move(midi_banks_in), .bell = std::move(midi_bell.waiter)});
  // The listener takes plays from outside once the buttons show, like the gamepads.
  ControlThread control_thread = ControlThread::start(
      config, sound_thread.sender(), gamepad_gate.gate(), std::move(control_reload));
  PlayCallback play_callback = [sender = sound_thread.sender()](std::size_t bank_index) {
    send_play_bank(sender, bank_index);
  };
  ReleaseCallback release_callback = [sender = sound_thread.sender()](std::size_t bank_index) {
    send_release(sender, bank_index);
  };

  if (auto window = run_window(
          config, std::move(play_callback), std::move(release_callback),
          [&] { output_gate.open(); }, [&] { gamepad_gate.open(); }, std::move(reports_in),
          &window_banks_in);
      !window) {
    // The handles go out of scope without a stop: their channels close and the threads run
    // on detached until the process ends.
    return std::unexpected(box_error(std::move(window.error())));
  }
  watch.reset();  // no reload after this
  // The listener and the MIDI worker first: no play from outside comes after the sound worker
  // has gone. Every worker is stopped even when one before it fails: the gamepad worker, left
  // running, would race its SDL teardown against the program's exit.
  WorkerStop stop_control = stop_of(control_thread);
  WorkerStop stop_midi = stop_of(midi_thread);
  WorkerStop stop_sound = stop_of(sound_thread);
  WorkerStop stop_gamepad = stop_of(gamepad_thread);
  return stop_workers({&stop_control, &stop_midi, &stop_sound, &stop_gamepad});
}

}  // namespace tolva
