#pragma once
// What the window tests share: the sampler window's geometry at its default size, the banks and
// sets they show, and the wait for a screenshot that shows what a test looks for.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "x_server.hpp"

namespace tolva::testing {

inline constexpr auto kWindowTitle = "Tolva Sampler";
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kButtonFill{222, 222, 222};  // grey 0.87
inline constexpr int kWindowWidth = 1024;
inline constexpr int kWindowHeight = 768;
// Column padding 20 + row padding 5 above the first button; a button is 20 of text plus 2 × 5
// of padding high, 25 from either side of the window; rows follow each other every 30 + 2 × 5.
inline constexpr int kFirstButtonTop = 25;
inline constexpr int kButtonHeight = 30;
inline constexpr int kButtonLeft = 25;
inline constexpr int kButtonRight = kWindowWidth - 26;
inline constexpr int kRowPitch = 40;
inline constexpr int kLineHeight = 20;

inline BankConfig bank(std::string title, std::optional<char32_t> key = std::nullopt) {
  BankConfig made;
  made.title = std::move(title);
  made.key = key;
  return made;
}

inline Config config_of(std::vector<BankConfig> banks, bool hints = false) {
  Config config;
  config.banks = std::move(banks);
  config.sample_dir = "/samples";
  config.hints = hints;
  return config;
}

// Polls screenshots until `done` accepts one; returns the last one taken.
inline Image capture_until(const XServer& server, WindowId window,
                           const std::function<bool(const Image&)>& done) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (true) {
    Image image = server.capture(window);
    if (done(image) || std::chrono::steady_clock::now() > deadline) return image;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace tolva::testing
