#include "sampler_window/sampler_window.hpp"

#include <utility>

#include "gui/window.hpp"
#include "sampler_window/sampler_app.hpp"

namespace tolva {
namespace {

gui::WindowSettings window_settings(const Config& config) {
  gui::WindowSettings settings;
  settings.title = SamplerApp::window_title();
  settings.width = 1024;
  settings.height = 768;
  settings.resizable = true;
  settings.decorated = true;
  settings.text_size = 20;
  for (const auto& bank : config.banks) settings.text_sample += bank.title;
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

void send_reloaded_banks(const Sender<Config>& window, Config config) {
  if (window.send(std::move(config))) gui::wake_event_loop();
}

std::expected<void, LaunchError> run_window(const Config& config, PlayCallback play_callback,
                                            ReleaseCallback release_callback,
                                            WindowUpCallback on_mapped, WindowUpCallback on_shown,
                                            Receiver<Config>* reloads) {
  // With GLFW the OpenGL context comes with its window, so the renderer and the window are
  // acquired together; the window stays hidden until the state exists and the loop runs.
  auto window = gui::Window::open(window_settings(config));
  if (!window) return std::unexpected(launch_error(std::move(window.error())));

  auto app = SamplerApp::create(config, std::move(play_callback), std::move(release_callback));
  window->run(
      [&app](gui::Event event) { app.update(SamplerApp::subscription(std::move(event))); },
      [&app] {
        for (auto& message : gui::draw(app.view())) app.update(std::move(message));
      },
      [&on_mapped] {
        if (on_mapped) on_mapped();
      },
      [&on_shown] {
        if (on_shown) on_shown();
      },
      [&app, reloads] {
        if (!reloads) return false;
        bool changed = false;
        while (auto reloaded = reloads->recv_timeout(std::chrono::steady_clock::duration{})) {
          app.replace_banks(*reloaded);
          changed = true;
        }
        return changed;
      });
  return {};
}

}  // namespace tolva
