#pragma once
// The test's side of the gamepad preload (gamepad_preload.cpp): a gamepad that a program started
// with env() finds among its devices, and whose buttons the test presses and releases.
//
//   PreloadedGamepad pad(dir.path());
//   options.set_env.merge(pad.env());           // LD_PRELOAD and the two pipes
//   Process sampler({TOLVA_EXECUTABLE, config}, options);
//   auto number = pad.wait_until_attached();    // the number the program prints for it
//   ASSERT_TRUE(pad.click("a"));                // SDL's button names: a b x y dpup ...
//
// One gamepad serves one program run.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace tolva::testing {

class PreloadedGamepad {
 public:
  // Makes the two named pipes in `dir` and holds them open, so that neither side waits for the
  // other to open them.
  explicit PreloadedGamepad(const std::filesystem::path& dir);
  ~PreloadedGamepad();
  PreloadedGamepad(const PreloadedGamepad&) = delete;
  PreloadedGamepad& operator=(const PreloadedGamepad&) = delete;

  // For ProcessOptions::set_env.
  [[nodiscard]] std::map<std::string, std::string> env() const;

  // Waits until the program has the gamepad; its number there, or why it has none.
  [[nodiscard]] std::expected<std::size_t, std::string> wait_until_attached(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Each returns once the program has taken the change from SDL as events (they may still wait
  // to be handled); the error says why not. A click is a press and then a release.
  [[nodiscard]] std::expected<void, std::string> press(const std::string& button);
  [[nodiscard]] std::expected<void, std::string> release(const std::string& button);
  [[nodiscard]] std::expected<void, std::string> click(const std::string& button);

 private:
  std::expected<void, std::string> command(const std::string& line);
  // The next reply line; the error on time-out or a closed pipe.
  std::expected<std::string, std::string> reply(std::chrono::milliseconds timeout);

  std::filesystem::path commands_path_;
  std::filesystem::path replies_path_;
  int commands_ = -1;
  int replies_ = -1;
  std::string unread_;  // replies read past the last line taken
};

}  // namespace tolva::testing
