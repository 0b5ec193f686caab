#pragma once
// Shortening a label to a width: whole characters from the start, then "…". Plain code that
// measures through a callback, so that it runs without a font.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::gui {

inline constexpr std::string_view kEllipsis = "\u2026";

// The width that `text` takes when drawn.
using MeasureText = std::function<float(std::string_view text)>;

// `text` itself when it fits in `max_width`; else its longest prefix of whole characters
// (trailing spaces dropped) followed by "…" that fits, or "…" alone when nothing more does.
[[nodiscard]] std::string fit_with_ellipsis(std::string_view text, float max_width,
                                            const MeasureText& measure);

}  // namespace tolva::gui
