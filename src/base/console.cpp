#include "base/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tolva::console {
namespace {

std::FILE* standard_stream(Stream stream) {
  return stream == Stream::Out ? stdout : stderr;
}

void write_line(std::FILE* stream, std::string_view line) {
  // flockfile is the stream's own (recursive) lock: the text, the line break and the flush
  // go out as one unit.
  flockfile(stream);
  fwrite_unlocked(line.data(), 1, line.size(), stream);
  putc_unlocked('\n', stream);
  fflush_unlocked(stream);
  funlockfile(stream);
}

// The lines for the standard streams wait here, in the order they were printed, and a thread of
// the console's own writes them. Whoever prints only queues: a terminal paused with Ctrl+S or a
// pipe that nobody reads holds up that thread alone, never a play or the window. Past the
// bound, lines are dropped and counted; once the queue has room again a line says how many.
class Writer {
 public:
  static Writer& instance() {
    // Never destroyed: a detached worker may still print while the process ends.
    static Writer* writer = new Writer;
    return *writer;
  }

  void print(Stream stream, std::string_view text) {
    // In a child forked from a process whose writer runs, that thread does not exist (and its
    // lock may be held for good): such a child writes its lines itself.
    const pid_t owner = owner_.load(std::memory_order_acquire);
    if (owner != 0 && owner != getpid()) return write_line(standard_stream(stream), text);
    std::unique_lock lock(mutex_);
    if (direct_ || !queueing_ || !started(lock)) {
      lock.unlock();
      return write_line(standard_stream(stream), text);
    }
    if (queue_.size() >= kMaxLines || queued_bytes_ + text.size() > kMaxBytes) {
      ++dropped_;
      return;
    }
    if (dropped_ > 0) queue_notice();  // here is the gap
    queue_.push_back({stream, std::string(text)});
    queued_bytes_ += text.size();
    wake_.notify_one();
  }

  void start_queue() {
    std::lock_guard lock(mutex_);
    queueing_ = true;
  }

  void flush() {
    if (owner_.load(std::memory_order_acquire) != getpid()) return;
    std::unique_lock lock(mutex_);
    if (dropped_ > 0) {
      queue_notice();
      wake_.notify_one();
    }
    drained_.wait(lock, [&] { return (queue_.empty() && !writing_) || !thread_.joinable(); });
  }

  // At exit: everything queued is written (waiting for the console as long as it takes, as a
  // direct write would), then lines go straight to the streams.
  void finish() {
    flush();
    std::unique_lock lock(mutex_);
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return;
    direct_ = true;
    stopping_ = true;
    wake_.notify_one();
    lock.unlock();
    thread_.join();
  }

 private:
  static constexpr std::size_t kMaxLines = 10'000;
  static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

  struct Line {
    Stream stream;
    std::string text;
  };

  // Starts the thread with the first line; false when it cannot start (lines then go straight
  // to the streams, as before).
  bool started(std::unique_lock<std::mutex>&) {
    if (thread_.joinable()) return true;
    if (failed_) return false;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      failed_ = true;
      return false;
    }
    owner_.store(getpid(), std::memory_order_release);
    std::atexit([] { Writer::instance().finish(); });
    return true;
  }

  void queue_notice() {
    queue_.push_back({Stream::Err, "Console: " + std::to_string(dropped_) +
                                       " lines dropped here while the console was not reading"});
    dropped_ = 0;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || dropped_ > 0 || stopping_; });
      if (queue_.empty() && dropped_ > 0) queue_notice();  // the console drained meanwhile
      if (queue_.empty()) return;                          // stopping, and everything is written
      Line line = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= std::min(queued_bytes_, line.text.size());
      writing_ = true;
      lock.unlock();
      write_line(standard_stream(line.stream), line.text);
      lock.lock();
      writing_ = false;
      if (queue_.empty() && dropped_ == 0) drained_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;     // a line was queued, or the writer is to stop
  std::condition_variable drained_;  // everything queued has been written
  std::deque<Line> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t dropped_ = 0;  // lines dropped since the last notice
  bool writing_ = false;     // the writer holds a line it took from the queue
  bool stopping_ = false;
  bool direct_ = false;    // after finish(): lines go straight to the streams
  bool failed_ = false;    // the thread could not be started
  bool queueing_ = false;  // start_queue() was called: lines go through the queue
  std::thread thread_;
  std::atomic<pid_t> owner_{0};  // the process whose thread writes
};

// The installed sink is read with one atomic load per line, so the standard streams cost no
// lock of ours. A line for a sink goes out under `sink_in_use`, which replace_sink takes too:
// once it has swapped the pointer, no thread still holds the old sink.
std::atomic<Sink*> installed_sink{nullptr};
std::mutex sink_in_use;

void send(Stream stream, std::string_view line) {
  if (installed_sink.load(std::memory_order_acquire) != nullptr) {
    const std::lock_guard lock(sink_in_use);
    // Looked at again under the lock: the sink may have been taken away in between.
    if (Sink* sink = installed_sink.load(std::memory_order_relaxed)) {
      sink->line(stream, line);
      return;
    }
  }
  Writer::instance().print(stream, line);
}

}  // namespace

Sink* replace_sink(Sink* sink) {
  const std::lock_guard lock(sink_in_use);
  return installed_sink.exchange(sink, std::memory_order_acq_rel);
}

void out_line(std::string_view line) {
  send(Stream::Out, line);
}
void err_line(std::string_view line) {
  send(Stream::Err, line);
}

void flush() {
  Writer::instance().flush();
}

void start_queue() {
  Writer::instance().start_queue();
}

}  // namespace tolva::console
