/*
 * Checks how a list of command-line words is split into keyed values and bare flags, and how the
 * result is then looked up. The first test compares both containers whole, so a word that lands in
 * the wrong one fails too.
 */
#include "protocol/args.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Values = std::map<std::string, std::vector<std::string>>;
using Flags = std::set<std::string>;

struct ArgsCase {
  std::vector<std::string> words;
  Values values;
  Flags flags;
};

TEST(ArgsTest, ParsesKeysValuesAndFlags) {
  // A word starting with "--" takes the next word as its value unless that also starts with "--";
  // then it is a flag. So "-5" and "" are values, "--a --a 1" gives both a flag and a value, and
  // stray words are skipped.
  const std::vector<ArgsCase> cases = {
      {{}, {}, {}},
      {{"--fps", "30", "--fps", "50"}, {{"fps", {"30", "50"}}}, {}},
      {{"--out", "--fps", "30"}, {{"fps", {"30"}}}, {"out"}},
      {{"--out"}, {}, {"out"}},
      {{"--x", "-5"}, {{"x", {"-5"}}}, {}},
      {{"--x", ""}, {{"x", {""}}}, {}},
      {{"foo", "--a", "1", "bar"}, {{"a", {"1"}}}, {}},
      {{"--", "v"}, {{"", {"v"}}}, {}},
      {{"---x", "1"}, {{"-x", {"1"}}}, {}},
      {{"--out=dir"}, {}, {"out=dir"}},
      {{"--request", "yes"}, {{"request", {"yes"}}}, {}},
      {{"--a", "--a", "1"}, {{"a", {"1"}}}, {"a"}},
      {{"--Out", "x"}, {{"Out", {"x"}}}, {}},
  };
  for (const auto& c : cases) {
    Args args(c.words);
    std::string label;
    for (const auto& w : c.words) label += "[" + w + "]";
    EXPECT_EQ(args.values, c.values) << label;
    EXPECT_EQ(args.flags, c.flags) << label;
  }
}

TEST(ArgsTest, OneYieldsTheLastValueAndNeverAFlag) {
  Args args({"--fps", "30", "--fps", "50", "--out", "--pid", "1", "--pid", "2"});
  EXPECT_EQ(args.one("fps"), "50");
  EXPECT_EQ(args.one("out"), std::nullopt);
  EXPECT_EQ(args.one("missing"), std::nullopt);
  EXPECT_EQ(args.all("pid"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(args.all("missing").empty());
}

}  // namespace
}  // namespace vesk
