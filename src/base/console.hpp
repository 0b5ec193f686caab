#pragma once
// Console lines: each line is written whole under the stream's own lock, so lines from
// different threads never run into one another, and standard output is flushed at each line end.
//
// Once start_queue() has been called, printing never waits for the console: the lines queue, in
// order, for a thread of the console's own that writes them, so a paused terminal or an unread pipe
// holds up no play and no window. Past 10 000 lines (or 4 MiB) waiting, lines are dropped; once the
// console takes lines again, the line "Console: {n} lines dropped here while the console was not
// reading" goes to standard error where they would have been. At exit everything queued is written
// first.
//
// The lines can be sent to a Sink instead of the standard streams, so that tests read exactly
// the lines the code printed, from whichever thread printed them.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tolva::console {

enum class Stream { Out, Err };

// Where console lines go while one is installed. `line` gets the text without its line end, on
// the thread that printed it, one line at a time (under a lock of the console's, so it must not
// print to the console itself).
class Sink {
 public:
  virtual void line(Stream stream, std::string_view text) = 0;

 protected:
  ~Sink() = default;
};

// Installs `sink` (nullptr: the standard streams again) and returns the one it replaces. On
// return no line is on its way to the replaced sink any more, so the caller may destroy it.
Sink* replace_sink(Sink* sink);

void out_line(std::string_view line);
void err_line(std::string_view line);

// Waits until every line printed so far has been written to its stream.
void flush();

// From now on lines queue for the console's writer thread, which starts with the first of them.
// Before, the printing thread writes them itself: at start-up, while the process has one thread,
// so that the window toolkit's one-time set-up, which is slower in a process with threads, runs
// before any thread exists.
void start_queue();

template <class... Args>
void out(fmt::format_string<Args...> format, Args&&... args) {
  out_line(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void err(fmt::format_string<Args...> format, Args&&... args) {
  err_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tolva::console
