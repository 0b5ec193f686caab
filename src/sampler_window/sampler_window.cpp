#include "sampler_window/sampler_window.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "gui/window.hpp"
#include "sampler_window/bank_hint.hpp"
#include "sampler_window/sampler_app.hpp"

namespace tolva {
namespace {

// Every text the window may show for `config`, so that the font has its glyphs: titles, hints,
// "…", and the lines the sound worker may end with, which name a sample's file.
std::string text_sample(const Config& config) {
  std::string sample = "\u2026";
  for (const auto& bank : config.banks) {
    sample += bank.title;
    for (const auto& sample_config : bank.samples) sample += sample_config.resolved_path.native();
  }
  if (config.hints) {
    for (const auto& hint : bank_hints(config.banks)) sample += hint;
  }
  return sample;
}

gui::WindowSettings window_settings(const Config& config) {
  gui::WindowSettings settings;
  settings.title = SamplerApp::window_title();
  settings.width = 1024;
  settings.height = 768;
  settings.resizable = true;
  settings.decorated = true;
  settings.text_size = 20;
  settings.text_sample = text_sample(config);
  return settings;
}

LaunchError launch_error(gui::OpenError error) {
  auto variant = std::move(error).variant();
  if (auto* failed = std::get_if<gui::OpenError::Window>(&variant)) {
    return LaunchError(LaunchError::WindowFailed{std::move(failed->source)});
  }
  return LaunchError(
      LaunchError::NoGraphicsAdapter{});  // no OpenGL context, or none ImGui can draw on
}

}  // namespace

void prepare_window() {
  gui::start_toolkit_early();
}

// Connects the reports' bell to the window for as long as it lives: a report sent after the
// window has gone wakes nothing.
class BellConnection {
 public:
  explicit BellConnection(const std::optional<SoundReportReceiver>& reports) {
    if (!reports) return;
    bell_ = reports->bell;
    bell_->connect([] { gui::wake_event_loop(); });
  }
  BellConnection(const BellConnection&) = delete;
  BellConnection& operator=(const BellConnection&) = delete;
  ~BellConnection() {
    if (bell_) bell_->disconnect();
  }

 private:
  std::optional<WakeBell> bell_;
};

std::expected<void, LaunchError> run_window(const Config& config, PlayCallback play_callback,
                                            ReleaseCallback release_callback,
                                            WindowUpCallback on_mapped, WindowUpCallback on_shown,
                                            std::optional<SoundReportReceiver> reports,
                                            Receiver<Config>* reloads) {
  // With GLFW the OpenGL context comes with its window, so the renderer and the window are
  // acquired together; the window stays hidden until the state exists and the loop runs.
  auto window = gui::Window::open(window_settings(config));
  if (!window) return std::unexpected(launch_error(std::move(window.error())));

  auto app = SamplerApp::create(config, std::move(play_callback), std::move(release_callback));
  // Declared after the window: disconnected before the window, and the toolkit, go.
  const BellConnection bell(reports);
  if (reports || reloads) {
    window->watch_outside([&app, &window, &reports, reloads] {
      gui::OutsideChanges changes;
      while (reloads) {
        auto reloaded = reloads->recv_timeout(std::chrono::seconds(0));
        if (!reloaded) break;
        // Titles in characters the window has not shown yet draw from the next frame on.
        window->add_text(text_sample(*reloaded));
        app.replace_banks(*reloaded);
        changes.changed = true;
      }
      if (!reports) return changes;
      while (auto report = reports->receiver.recv_timeout(std::chrono::seconds(0))) {
        changes.changed = app.take_report(std::move(*report)) || changes.changed;
      }
      window->add_text(app.worker_line);  // a line may name what no title does
      changes.moving = app.moving(SoundReport::Clock::now());
      return changes;
    });
  }
  window->run([&app](gui::Event event) { app.update(SamplerApp::subscription(std::move(event))); },
              [&app] {
                for (auto& message : gui::draw(app.view())) app.update(std::move(message));
              },
              [&on_mapped] {
                if (on_mapped) on_mapped();
              },
              [&on_shown] {
                if (on_shown) on_shown();
              });
  return {};
}

}  // namespace tolva
