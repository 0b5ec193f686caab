#pragma once
// SDL keeps global state. Every use of an SDL subsystem goes through one SdlGuard, so that the
// sound worker and the gamepad worker never race on initialising or quitting it.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"

namespace tolva {

// SDL refused a request.
//   display: SDL's own text
//   debug:   SdlError { message: "{SDL's text}" }
class SdlError final : public ErrorEnum<SdlError> {
 public:
  struct Reported {
    std::string message;
    static constexpr auto shape = debug_form::record("SdlError", "message");
    std::string display() const { return message; }
  };
  using Variant = std::variant<Reported>;

  SdlError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose
  // The error SDL last reported on this thread.
  [[nodiscard]] static SdlError last();

 private:
  friend ErrorEnum;
  Variant variant_;
};

struct SdlHint {
  std::string name;
  std::string value;
};

class SdlGuard {
 public:
  // Sets `hints`, then initialises the subsystems `flags` (SDL_INIT_... bits).
  [[nodiscard]] static std::expected<SdlGuard, SdlError> init(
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
