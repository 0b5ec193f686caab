#include "base/console.hpp"

#include <cstdio>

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

}  // namespace

void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

}  // namespace tolva::console
