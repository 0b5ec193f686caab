#include "gui/ellipsis.hpp"

#include "base/utf8.hpp"

namespace tolva::gui {

std::string fit_with_ellipsis(std::string_view text, float max_width, const MeasureText& measure) {
  if (measure(text) <= max_width) return std::string(text);
  // Widths grow with the prefix, so the search halves over the character boundaries.
  std::vector<std::size_t> ends;  // byte offsets after each character
  for (std::size_t at = 0; at < text.size();) {
    at += utf8::decode_next(text, at).length;
    ends.push_back(at);
  }
  const auto with_ellipsis = [&](std::size_t end) {
    std::string_view prefix = text.substr(0, end);
    while (!prefix.empty() && prefix.back() == ' ') prefix.remove_suffix(1);
    return std::string(prefix) + std::string(kEllipsis);
  };
  std::size_t low = 0;  // characters known to fit (0: the ellipsis alone)
  std::size_t high = ends.size();
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (measure(with_ellipsis(ends[mid - 1])) <= max_width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return with_ellipsis(low == 0 ? 0 : ends[low - 1]);
}

}  // namespace tolva::gui
