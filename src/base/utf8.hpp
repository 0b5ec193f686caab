#pragma once
// Checking text for well-formed UTF-8.

#include <string_view>

namespace tolva {

// True when `bytes` are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace tolva
