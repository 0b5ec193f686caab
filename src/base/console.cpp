#include "base/console.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tolva::console {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  // flockfile is the stream's own (recursive) lock: the text, the line break and the flush
  // go out as one unit.
  flockfile(stream);
  fwrite_unlocked(line.data(), 1, line.size(), stream);
  putc_unlocked('\n', stream);
  fflush_unlocked(stream);
  funlockfile(stream);
}

// The installed sink is read with one atomic load per line, so the standard streams cost no
// lock of ours. A line for a sink goes out under `sink_in_use`, which replace_sink takes too:
// once it has swapped the pointer, no thread still holds the old sink.
std::atomic<Sink*> installed_sink{nullptr};
std::mutex sink_in_use;

void send(Stream stream, std::FILE* standard, std::string_view line) {
  if (installed_sink.load(std::memory_order_acquire) != nullptr) {
    const std::lock_guard lock(sink_in_use);
    // Looked at again under the lock: the sink may have been taken away in between.
    if (Sink* sink = installed_sink.load(std::memory_order_relaxed)) {
      sink->line(stream, line);
      return;
    }
  }
  write_line(standard, line);
}

}  // namespace

Sink* replace_sink(Sink* sink) {
  const std::lock_guard lock(sink_in_use);
  return installed_sink.exchange(sink, std::memory_order_acq_rel);
}

void out_line(std::string_view line) { send(Stream::Out, stdout, line); }
void err_line(std::string_view line) { send(Stream::Err, stderr, line); }

}  // namespace tolva::console
