#pragma once
// Whole numbers typed on the command line. A text counts only when all of it
// is an optional sign followed by one or more digits 0-9 and the value fits
// the type; anything else (blanks, letters, an empty text, a lone sign,
// overflow) is no number at all.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// "+" or "-" allowed.
std::optional<int32_t> parseInt32(std::string_view text);
std::optional<int64_t> parseInt64(std::string_view text);
// Only "+" allowed.
std::optional<uint32_t> parseUInt32(std::string_view text);

}  // namespace vesk
