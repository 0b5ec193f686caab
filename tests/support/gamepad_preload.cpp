// A gamepad inside the real program: loaded into the sampler with LD_PRELOAD, this library
// attaches one of SDL's virtual game controllers (the tests' VirtualGamepad) and presses and
// releases its buttons on a test's command. The program cannot tell it from a real gamepad.
//
// The program starts SDL's game controller support on its gamepad worker; a thread of this
// library waits for that, attaches the controller, and then takes commands, one a line, from the
// named pipe in TOLVA_GAMEPAD_COMMANDS:
//   press <button> | release <button> | click <button>
// where <button> is SDL's name of a controller button ("a", "b", "y", "dpup", "misc1", ...).
// It answers on the named pipe in TOLVA_GAMEPAD_REPLIES, one line each:
//   attached <number>        once the controller is there; the number is the one the program
//                            prints (SDL's instance id)
//   not attached: <why>      instead, when SDL refused the controller
//   applied                  after a command, once the program's SDL has made its changes events
//   failed: <why>            after a command that could not be carried out
// Without the two variables the library does nothing.

#include <SDL.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "virtual_gamepad.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// The game controller support comes up within the program's first second; this is a bound for
// a program that never starts it, after which the test hears "not attached".
constexpr auto kSdlStartBound = 60s;

bool wait_for_game_controller_support() {
  const auto deadline = std::chrono::steady_clock::now() + kSdlStartBound;
  // SDL counts a subsystem as started only once its initialisation has finished.
  while (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Carries out one command line; the reply line.
std::string carry_out(VirtualGamepad& pad, const std::string& command) {
  const auto space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string name = space == std::string::npos ? "" : command.substr(space + 1);
  const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name.c_str());
  if (button == SDL_CONTROLLER_BUTTON_INVALID) return "failed: no button " + name;
  if (verb == "press") {
    pad.press(button);
  } else if (verb == "release") {
    pad.release(button);
  } else if (verb == "click") {
    pad.click(button);
  } else {
    return "failed: no command " + verb;
  }
  return pad.wait_until_applied() ? "applied" : "failed: the program did not poll the gamepad";
}

void serve(const std::string& commands_path, const std::string& replies_path) {
  // Opening waits for the test's ends of the pipes, which it holds open from before the start.
  std::ifstream commands(commands_path);
  std::ofstream replies(replies_path);
  if (!wait_for_game_controller_support()) {
    replies << "not attached: the program never started SDL's game controller support" << std::endl;
    return;
  }
  auto pad = VirtualGamepad::try_attach();
  if (!pad) {
    replies << "not attached: " << pad.error() << std::endl;
    return;
  }
  replies << "attached " << (*pad)->number() << std::endl;
  for (std::string command; std::getline(commands, command);) {
    replies << carry_out(**pad, command) << std::endl;
  }
  // The test has closed its end. SDL keeps calling the device's update callback with the
  // gamepad as its data until the program takes SDL down, so the gamepad must outlive this
  // thread.
  (void)pad->release();
}

// Runs when the program is loaded, before its main().
__attribute__((constructor)) void start_gamepad_thread() {
  const char* commands = std::getenv("TOLVA_GAMEPAD_COMMANDS");
  const char* replies = std::getenv("TOLVA_GAMEPAD_REPLIES");
  if (!commands || !replies) return;
  std::string commands_path = commands;
  std::string replies_path = replies;
  // Only this process obeys the pipes, not a program it may start.
  unsetenv("TOLVA_GAMEPAD_COMMANDS");
  unsetenv("TOLVA_GAMEPAD_REPLIES");
  // The thread inherits a mask that blocks every signal: the program's own signals (Ctrl+C) go
  // to the program's threads, and a reply to a test that has gone fails instead of killing the
  // program with SIGPIPE.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(serve, std::move(commands_path), std::move(replies_path)).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace tolva::testing
