#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include "protocol/output.h"

namespace vesk {
namespace {

TEST(TextEncodingTest, Latin1BecomesUtf8) {
  EXPECT_EQ(latin1ToUtf8("caf\xE9 \xFF\xA0!"), "caf\xC3\xA9 \xC3\xBF\xC2\xA0!");
  EXPECT_EQ(latin1ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextEncodingTest, RepairReplacesOnlyWhatIsBroken) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5"},
      {"caf\xE9", "caf" + r},  // Latin-1 byte
      {"\xFF\xFE", r + r},     // never valid
      {"a\xC3", "a" + r},      // truncated at the end
      {"\xE2\x82"
       "x",
       r + r + "x"},                        // truncated in the middle
      {"\xC0\xAF", r + r},                  // overlong "/"
      {"\xE0\x80\xAF", r + r + r},          // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80x", r + "x"},                   // stray continuation
  };
  for (const Case& c : cases) {
    const std::string repaired = repairedUtf8(c.in);
    EXPECT_EQ(repaired, c.out);
    // What comes out can always be written as an event.
    EXPECT_TRUE(serializeEvent({{"event", "x"}, {"title", repaired}}).has_value());
  }
}

}  // namespace
}  // namespace vesk
