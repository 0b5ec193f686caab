/*
 * Serves one-line requests from this user's local connections on a single thread and turns them
 * into sound requests, reloads or text. run_listener waits for the gate, opens the socket and
 * hands it to a Server, whose run loop polls the bell, the socket, the clients and the reload bell
 * together. A client is read until its line is whole, then serve makes the answer, at once or
 * after a reload has ended, and write_answer sends it and marks the client done. Clients and banks
 * belong to this thread's Server, so neither is locked.
 */
#include "control/listener.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/escape.hpp"
#include "base/unix_socket.hpp"
#include "control/bank_directory.hpp"
#include "control/listening_socket.hpp"
#include "control_protocol/reply.hpp"
#include "control_protocol/request.hpp"

namespace tolva {
namespace {

using Clock = std::chrono::steady_clock;

// Moves from reading to `answered` to `done`, with `awaits_reload` between the first two for a
// reload. One connection carries one request.
struct Client {
  UniqueFd fd;
  Clock::time_point accepted;
  Clock::time_point deadline;
  std::string request{};  // bytes read so far
  std::string answer{};   // set once the request is served
  std::size_t written = 0;
  bool answered = false;
  // Only a mark: run removes the client after its loop, so that clients and poll slots keep the
  // same order while they are walked.
  bool done = false;
  bool awaits_reload = false;  // a `reload`, answered once the reload has ended
};

// True once the bell has rung.
bool stop_requested(const ListenerParts& parts) {
  // The bell does not block, so without a ring the read fails and gives false. A read that
  // succeeds sets the count back to zero: whoever gets true must act on it, as the next call gives
  // false unless the bell rings again.
  std::uint64_t rings = 0;
  return ::read(parts.bell.get(), &rings, sizeof rings) == static_cast<ssize_t>(sizeof rings);
}

// Waits for the bell alone: for a listener without a socket.
std::expected<void, ControlThreadError> wait_for_stop(ListenerParts& parts) {
  for (;;) {
    pollfd bell{.fd = parts.bell.get(), .events = POLLIN, .revents = 0};
    if (::poll(&bell, 1, -1) < 0 && errno != EINTR) return {};
    if (stop_requested(parts)) return {};
  }
}

class Server {
 public:
  Server(ListenerParts& parts, ListeningSocket socket)
      : parts_(parts),
        socket_(std::move(socket)),
        banks_(BankDirectory::from_banks(parts.config.banks)) {}

  std::expected<void, ControlThreadError> run() {
    // The slots are 0 for the bell, 1 for the socket, 2 + i for client i, and last the reload
    // bell; the code below finds the events by these places.
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({parts_.bell.get(), POLLIN, 0});
      // A connection that cannot be accepted now must not be polled for, or poll would return at
      // once, round after round.
      const bool accepting = Clock::now() >= accept_paused_until_ &&
                             (clients_.size() < kMaxClients || room_can_be_made(Clock::now()));
      fds.push_back({socket_.fd(), static_cast<short>(accepting ? POLLIN : 0), 0});
      for (const auto& client : clients_) {
        // A client waiting for a reload is polled for nothing, yet poll still reports a hang-up or
        // an error, which is how its leaving is noticed.
        const short wanted = client.answered ? POLLOUT : client.awaits_reload ? 0 : POLLIN;
        fds.push_back({client.fd.get(), wanted, 0});
      }
      const std::size_t reload_slot = fds.size();
      fds.push_back({parts_.reload.bell.get(), POLLIN, 0});  // none (-1): poll passes it by
      if (::poll(fds.data(), fds.size(), poll_timeout()) < 0 && errno != EINTR) {
        console::err("Control: outside plays are off: poll: {}",
                     IoError::from_errno(errno).display());
        return wait_for_stop(parts_);
      }
      if ((fds[0].revents & POLLIN) != 0 && stop_requested(parts_)) return {};
      if ((fds[reload_slot].revents & POLLIN) != 0) take_reloaded_banks();
      const auto now = Clock::now();
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        auto& client = clients_[i];
        const short events = fds[2 + i].revents;
        if (client.awaits_reload) {
          if (events != 0) client.done = true;  // gone before its answer
          if (now >= client.deadline) answer_reload(client, reload_not_ended());
          continue;
        }
        if (!client.answered && events != 0) read_request(client);
        if (client.answered && !client.done && events != 0) write_answer(client);
        // The deadline is not moved by bytes that arrive, so a client sending them one at a time
        // cannot hold its slot for longer.
        if (now >= client.deadline) client.done = true;
      }
      std::erase_if(clients_, [](const Client& client) { return client.done; });
      // Comes last, since accepting adds clients and may drop one, after which the slots no longer
      // match.
      if ((fds[1].revents & POLLIN) != 0) accept_clients();
    }
  }

 private:
  // Until the nearest deadline; forever without clients.
  int poll_timeout() const {
    auto nearest = Clock::time_point::max();
    for (const auto& client : clients_) nearest = std::min(nearest, client.deadline);
    if (accept_paused_until_ > Clock::now()) nearest = std::min(nearest, accept_paused_until_);
    // With every slot taken, the oldest idle client may be let go once it has had its share.
    if (clients_.size() >= kMaxClients) {
      if (const auto* idle = oldest_idle()) {
        nearest = std::min(nearest, idle->accepted + kCrowdedClientTime);
      }
    }
    if (nearest == Clock::time_point::max()) return -1;
    // Rounded up: with 0.4 ms left, a wait of 0 would make poll return before the deadline again
    // and again, while 1 passes it. A deadline already gone by gives 0, as poll takes a negative
    // wait for no limit.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
  }

  // The client that has waited longest without sending its whole request.
  const Client* oldest_idle() const {
    const Client* oldest = nullptr;
    for (const auto& client : clients_) {
      if (!client.answered && (!oldest || client.accepted < oldest->accepted)) oldest = &client;
    }
    return oldest;
  }

  // Whether a slot can be freed for a waiting connection: an idle client has had its share.
  bool room_can_be_made(Clock::time_point now) const {
    const auto* idle = oldest_idle();
    return idle && now >= idle->accepted + kCrowdedClientTime;
  }

  // Lets go of the oldest idle client when it has had its share.
  void make_room(Clock::time_point now) {
    if (!room_can_be_made(now)) return;
    const auto* idle = oldest_idle();
    clients_.erase(clients_.begin() + (idle - clients_.data()));
  }

  void accept_clients() {
    while (clients_.size() < kMaxClients || room_can_be_made(Clock::now())) {
      UniqueFd fd(::accept4(socket_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the connection stays in the backlog, and poll would report it at
        // once again; so wait a little before the next try.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          accept_paused_until_ = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      // Even root is turned away unless the sampler runs as root.
      if (unix_socket::peer_uid(fd.get()) != ::geteuid()) {
        continue;  // another user: closed before a byte of it is read
      }
      const auto now = Clock::now();
      // Room is made only once a connection of this user is in hand, so no client is let go for a
      // stranger. The steady clock does not run back, so what the loop condition found still holds
      // and the count stays within kMaxClients.
      if (clients_.size() >= kMaxClients) make_room(now);
      clients_.push_back(
          Client{.fd = std::move(fd), .accepted = now, .deadline = now + kClientTime});
    }
  }

  void read_request(Client& client) {
    char buffer[kMaxRequestBytes + 2];
    for (;;) {
      // A whole request is at most kMaxRequestBytes and its line end; the second extra byte shows
      // a line that runs on. The check at the end of the loop returns once the room is used up, so
      // recv is never asked for 0 bytes, whose result would look like the end of the stream.
      const std::size_t room = kMaxRequestBytes + 2 - client.request.size();
      const ssize_t got = ::recv(client.fd.get(), buffer, std::min(room, sizeof buffer), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) client.done = true;
        return;
      }
      if (got == 0) {  // the client has sent all it will: a last line without its line end
        if (client.request.empty()) {
          client.done = true;
        } else {
          respond(client, client.request);
        }
        return;
      }
      client.request.append(buffer, static_cast<std::size_t>(got));
      if (const auto end = client.request.find('\n'); end != std::string::npos) {
        respond(client, std::string_view(client.request).substr(0, end));
        return;
      }
      if (client.request.size() > kMaxRequestBytes + 1) {  // no line end within the bound
        respond(client, client.request);                   // the parser names the length
        return;
      }
    }
  }

  // Serves a request line; a `reload` waits for its reload to end.
  void respond(Client& client, std::string_view line) {
    // serve has emptied the queued outcomes of earlier reloads before it asks for this one, and
    // the client is marked as waiting only afterwards, so an outcome already queued is not taken
    // for its answer.
    auto text = serve(line);
    if (!text) {
      client.awaits_reload = true;
      client.deadline = Clock::now() + kReloadAnswerTime;
      return;
    }
    answer(client, std::move(*text));
  }

  void answer_reload(Client& client, std::string text) {
    client.awaits_reload = false;
    answer(client, std::move(text));
    // Little or nothing may be left of the reload's deadline, so writing gets its own time.
    client.deadline = std::max(client.deadline, Clock::now() + kClientTime);
  }

  static std::string reload_not_ended() {
    return fmt::format("{}no reload has ended within {} s; the sampler's window says how it ends\n",
                       reply::kRefused,
                       std::chrono::duration_cast<std::chrono::seconds>(kReloadAnswerTime).count());
  }

  void answer(Client& client, std::string text) {
    client.answer = std::move(text);
    client.answered = true;
    write_answer(client);
  }

  void write_answer(Client& client) {
    while (client.written < client.answer.size()) {
      // A client that has gone must give an error here, not a SIGPIPE that would end the whole
      // program.
      const ssize_t sent = ::send(client.fd.get(), client.answer.data() + client.written,
                                  client.answer.size() - client.written, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) client.done = true;
        return;
      }
      client.written += static_cast<std::size_t>(sent);
    }
    client.done = true;  // all said: closing tells the client so
  }

  // The answer; none for a `reload` that waits for its reload to end.
  std::optional<std::string> serve(std::string_view line) {
    // Taken first, so that the title or key is looked up in the newest banks: what goes to the
    // sound side is an index, which has a meaning only within one list.
    take_reloaded_banks();
    auto request = parse_request(line);
    if (!request) return fmt::format("{}{}\n", reply::kRefused, request.error().display());
    switch (request->kind) {
      case ControlRequest::Kind::Play:
      case ControlRequest::Kind::Release: {
        const bool play = request->kind == ControlRequest::Kind::Play;
        const auto bank = banks_.find_title(request->title);
        if (!bank) return fmt::format("{}{}\n", reply::kNoBank, no_title(request->title));
        console::out("Control: {} {}", play ? "play" : "release", printable(request->title));
        return send(play ? SoundRequest::play_bank(*bank) : SoundRequest::release(*bank));
      }
      case ControlRequest::Kind::Key: {
        const auto bank = banks_.find_key(request->key);
        if (!bank) {
          // Quoted, so that a blank key shows.
          return fmt::format("{}no bank has the key \"{}\"\n", reply::kNoBank,
                             format_key(request->key));
        }
        console::out("Control: key {}", format_key(request->key));
        return send(SoundRequest::play_bank(*bank));
      }
      case ControlRequest::Kind::Stop:
        console::out("Control: stop");
        return send(SoundRequest::cut());
      case ControlRequest::Kind::Reload:
        if (!parts_.reload.request) {
          return fmt::format("{}this sampler does not reload\n", reply::kRefused);
        }
        console::out("Control: reload");
        parts_.reload.request();
        // With a channel of outcomes the answer waits for one; without it, the ok says only that
        // the reload was asked for.
        if (parts_.reload.outcomes) return std::nullopt;
        return fmt::format("{}\n", reply::kOk);
      case ControlRequest::Kind::List: {
        // The ok line goes last, as the command judges by the last line and prints the banks
        // before it.
        std::string text;
        for (const auto& line_of_bank : banks_.list()) {
          text += fmt::format("{}{}\n", reply::kBank, line_of_bank);
        }
        return text + fmt::format("{}\n", reply::kOk);
      }
    }
    return fmt::format("{}unknown request\n", reply::kRefused);
  }

  // The banks of the newest reloaded configuration, once it has been swapped in.
  void take_reloaded_banks() {
    // The bell is emptied before the channels: a ring that comes while they are read stays in it
    // and wakes poll again. The other way round, it could be swallowed and its news left lying.
    if (parts_.reload.bell) {
      std::uint64_t rings = 0;
      (void)::read(parts_.reload.bell.get(), &rings, sizeof rings);
    }
    if (parts_.reload.banks) {
      while (auto config = parts_.reload.banks->recv_timeout(Clock::duration::zero())) {
        banks_ = BankDirectory::from_banks(config->banks);
      }
    }
    if (!parts_.reload.outcomes) return;
    while (auto outcome = parts_.reload.outcomes->recv_timeout(Clock::duration::zero())) {
      std::ranges::replace(outcome->line, '\n', ' ');  // an answer's message is one line
      const std::string text = outcome->reloaded ? fmt::format("{}\n", reply::kOk)
                                                 : fmt::format("{}nothing was reloaded: {}\n",
                                                               reply::kRefused, outcome->line);
      // One outcome answers every client waiting now. This marks clients but removes none, so it
      // may be called while run walks them.
      for (auto& client : clients_) {
        if (client.awaits_reload) answer_reload(client, text);
      }
    }
  }

  std::string no_title(const std::string& title) const {
    if (banks_.list().empty()) {
      return fmt::format("no bank is titled \"{}\" (there are no banks)", title);
    }
    const auto but_for_case = banks_.titles_but_for_case(title);
    if (!but_for_case.empty()) {
      return fmt::format("no bank is titled \"{}\"; titles are case-sensitive, and {} {}", title,
                         quoted_list(but_for_case), but_for_case.size() == 1 ? "exists" : "exist");
    }
    const auto closest = banks_.closest_titles(title);
    if (closest.empty()) {
      return fmt::format("no bank is titled \"{}\", and none is close (list prints the titles)",
                         title);
    }
    return fmt::format("no bank is titled \"{}\"; the closest: {}", title, quoted_list(closest));
  }

  static std::string quoted_list(const std::vector<std::string>& titles) {
    std::string names;
    for (const auto& name : titles)
      names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", name);
    return names;
  }

  std::string send(SoundRequest request) {
    // The ok means that the request was handed over, not that it has sounded.
    if (!send_request(parts_.sound_sender, request)) {
      return fmt::format("{}the sampler cannot play any more\n", reply::kRefused);
    }
    return fmt::format("{}\n", reply::kOk);
  }

  ListenerParts& parts_;
  ListeningSocket socket_;
  BankDirectory banks_;
  std::vector<Client> clients_;
  Clock::time_point accept_paused_until_{};
};

}  // namespace

std::expected<void, ControlThreadError> run_listener(ListenerParts& parts) {
  parts.gate.wait();
  // A program that ends before its window opened has already let go of the listener.
  if (stop_requested(parts)) return {};
  auto socket = ListeningSocket::open(parts.directory);
  if (!socket) {
    if (const auto* in_use = socket.error().get_if<SocketError::InUse>()) {
      console::err(
          "Control: outside plays go to the other Tolva Sampler window, which listens on {}",
          printable(in_use->path));
    } else {
      console::err("Control: outside plays are off: {}", printable(socket.error().display()));
    }
    // The thread stays until it is told to stop, just as with a socket, so its handle is stopped
    // in the same way.
    return wait_for_stop(parts);
  }
  // The Server lives until run returns, and its socket and clients go with it; it only refers to
  // `parts`, which must outlive it.
  return Server(parts, std::move(*socket)).run();
}

}  // namespace tolva
