/*
 * Carries a signal out of its handler in steps: the handler writes a byte to a pipe, the watcher
 * thread turns that byte into a queued CloseRequest and calls `wake`, and take_request empties the
 * queue. Stopping uses the same pipe with a different byte. Set-up makes the pipe and the watcher
 * before it installs the handlers, and the destructor restores the old handlers before it ends the
 * watcher.
 */
#include "gui/close_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "base/channel.hpp"

namespace tolva::gui {
namespace {

constexpr char kSignalByte = 's';
constexpr char kStopByte = 'q';
constexpr int kSignals[] = {SIGINT, SIGTERM};

// The handler can reach nothing but this descriptor; only one watch exists at a time (the
// window runs on the main thread).
volatile std::sig_atomic_t signal_pipe_write = -1;

extern "C" void on_close_signal(int) {
  // The handler can interrupt code that is about to read errno, and a write to a full pipe would
  // change it.
  const int saved_errno = errno;
  const char byte = kSignalByte;
  // A full pipe already holds a pending request, so a failed write loses nothing.
  [[maybe_unused]] const auto written = write(signal_pipe_write, &byte, 1);
  errno = saved_errno;
}

struct CloseRequest {};

}  // namespace

struct CloseSignals::State {
  State(int read, int write, Receiver<CloseRequest> receiver)
      : read_end(read), write_end(write), requests(std::move(receiver)) {}

  int read_end;
  int write_end;
  struct sigaction previous[std::size(kSignals)] = {};
  bool installed = false;
  Receiver<CloseRequest> requests;
  std::thread watcher;
};

std::expected<std::unique_ptr<CloseSignals>, IoError> CloseSignals::watch(
    std::function<void()> wake) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno));
  // The handler must never block, whatever the watcher does.
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);

  auto [sender, receiver] = make_channel<CloseRequest>();
  auto state = std::make_unique<State>(ends[0], ends[1], std::move(receiver));
  try {
    state->watcher =
        std::thread([read_end = ends[0], sender = std::move(sender), wake = std::move(wake)] {
          while (true) {
            char byte = 0;
            const auto count = read(read_end, &byte, 1);
            if (count < 0 && errno == EINTR) continue;
            // A count of zero means that no write end is open any more.
            if (count <= 0 || byte == kStopByte) return;
            if (!sender.send(CloseRequest{})) return;
            wake();
          }
        });
  } catch (const std::system_error& error) {
    // State has no destructor that closes its descriptors, so this path must; no handler is
    // installed yet.
    close(ends[0]);
    close(ends[1]);
    return std::unexpected(IoError::from_errno(error.code().value()));
  }

  // Set before the handlers go in, so that the first signal already finds the pipe.
  signal_pipe_write = ends[1];
  struct sigaction action = {};
  action.sa_handler = on_close_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &state->previous[i]);
  }
  state->installed = true;
  return std::unique_ptr<CloseSignals>(new CloseSignals(std::move(state)));
}

CloseSignals::CloseSignals(std::unique_ptr<State> state) : state_(std::move(state)) {}

CloseSignals::~CloseSignals() {
  if (state_->installed) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &state_->previous[i], nullptr);
    }
  }
  signal_pipe_write = -1;
  const char byte = kStopByte;
  while (write(state_->write_end, &byte, 1) < 0 && errno == EINTR) {
  }
  // Joined before the closes: the watcher may still be reading, and a closed descriptor's number
  // can be reused.
  if (state_->watcher.joinable()) state_->watcher.join();
  close(state_->read_end);
  close(state_->write_end);
}

bool CloseSignals::take_request() {
  bool requested = false;
  // Takes all that is queued without waiting, so three signals since the last call give one true,
  // then false.
  while (state_->requests.recv_timeout(std::chrono::steady_clock::duration::zero())) {
    requested = true;
  }
  return requested;
}

}  // namespace tolva::gui
