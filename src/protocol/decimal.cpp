/*
 * Turns text into integers in two steps: one reader splits off the sign and gathers the digits
 * into 64 bits, then each parser applies the range of its own type.
 */
#include "protocol/decimal.h"

#include <limits>
#include <type_traits>

namespace vesk {
namespace {

// The sign and the digits of text, the magnitude saturating past the limit.
struct Decimal {
  bool negative = false;
  uint64_t magnitude = 0;
  bool tooLarge = false;
};

std::optional<Decimal> readDecimal(std::string_view text, bool allowMinus) {
  Decimal d;
  if (!text.empty() && (text.front() == '+' || (allowMinus && text.front() == '-'))) {
    d.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches a lone sign as well as empty text.
  if (text.empty()) return std::nullopt;
  // At or below this limit, times ten plus a digit of 9 still fits in 64 bits. A larger magnitude
  // that takes another digit already exceeds every type parsed here.
  constexpr uint64_t kLimit = std::numeric_limits<uint64_t>::max() / 10 - 9;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (d.magnitude > kLimit) {
      d.tooLarge = true;
      continue;
    }
    d.magnitude = d.magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  return d;
}

template <class T>
std::optional<T> parseSigned(std::string_view text) {
  auto d = readDecimal(text, true);
  if (!d || d->tooLarge) return std::nullopt;
  const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (d->negative) {
    // The negative side reaches one further: for int32_t, "-2147483648" passes with magnitude
    // 2147483648, while the same digits without the minus are refused.
    if (d->magnitude > maxPositive + 1) return std::nullopt;
    // Negate in the unsigned domain so the type's minimum does not overflow.
    return static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(d->magnitude));
  }
  if (d->magnitude > maxPositive) return std::nullopt;
  return static_cast<T>(d->magnitude);
}

}  // namespace

std::optional<int32_t> parseInt32(std::string_view text) { return parseSigned<int32_t>(text); }

std::optional<int64_t> parseInt64(std::string_view text) { return parseSigned<int64_t>(text); }

std::optional<uint32_t> parseUInt32(std::string_view text) {
  auto d = readDecimal(text, false);
  if (!d || d->tooLarge || d->magnitude > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(d->magnitude);
}

}  // namespace vesk
