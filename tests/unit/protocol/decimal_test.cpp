/*
 * Checks the parsing of decimal text into 32-bit and 64-bit integers, where the whole text must be
 * a number in range or the result is empty. Each test runs a table of texts for one integer type.
 */
#include "protocol/decimal.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

template <class T>
struct Case {
  const char* text;
  std::optional<T> value;
};

TEST(DecimalTest, Signed32) {
  // One sign and leading zeros are accepted; blanks, a second sign, a fraction or a hex prefix are
  // not. Both limits are paired with the first value beyond them. The last text is a full-width
  // digit, not ASCII.
  const std::vector<Case<int32_t>> cases = {
      {"0", 0},
      {"123", 123},
      {"+123", 123},
      {"-123", -123},
      {"007", 7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"１", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt32(c.text), c.value) << '"' << c.text << '"';
}

TEST(DecimalTest, Unsigned32TakesNoMinus) {
  // Even "-0" is refused, so the sign itself is what counts, not the value.
  const std::vector<Case<uint32_t>> cases = {
      {"0", 0u},
      {"+42", 42u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-4", std::nullopt},
      {"-0", std::nullopt},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUInt32(c.text), c.value) << '"' << c.text << '"';
}

TEST(DecimalTest, Signed64) {
  // 18446744073709551616 is 2^64, which would wrap to 0 in unchecked 64-bit arithmetic.
  const std::vector<Case<int64_t>> cases = {
      {"60", 60},
      {"+30", 30},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"30fps", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt64(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace vesk
