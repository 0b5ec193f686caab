#pragma once
// SDL keeps global state. Every use of an SDL subsystem goes through one SdlGuard, so that the
// sound worker and the gamepad worker never race on initialising or quitting it.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tolva {

struct SdlHint {
  std::string name;
  std::string value;
};

class SdlGuard {
 public:
  // Sets `hints`, then initialises the subsystems `flags` (SDL_INIT_... bits). On failure the
  // error is SDL's own text.
  [[nodiscard]] static std::expected<SdlGuard, std::string> init(
      std::uint32_t flags, const std::vector<SdlHint>& hints = {});

  SdlGuard(SdlGuard&& other) noexcept : flags_(std::exchange(other.flags_, 0)) {}
  SdlGuard& operator=(SdlGuard&&) = delete;
  SdlGuard(const SdlGuard&) = delete;
  SdlGuard& operator=(const SdlGuard&) = delete;
  // Quits the subsystems, and frees what SDL keeps for the calling thread: destroy a guard on
  // the thread that used SDL through it.
  ~SdlGuard();

 private:
  explicit SdlGuard(std::uint32_t flags) : flags_(flags) {}
  std::uint32_t flags_;
};

}  // namespace tolva
