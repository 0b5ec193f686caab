#pragma once
// Console lines: each line is written whole under the stream's own lock, so lines from
// different threads never run into one another, and standard output is flushed at each line end.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tolva::console {

void out_line(std::string_view line);
void err_line(std::string_view line);

template <class... Args>
void out(fmt::format_string<Args...> format, Args&&... args) {
  out_line(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void err(fmt::format_string<Args...> format, Args&&... args) {
  err_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tolva::console
