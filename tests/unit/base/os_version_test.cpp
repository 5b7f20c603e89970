/*
 * Checks how a kernel release string is split into major and minor, and that the running system
 * reports Linux 3 or later.
 */
#include "base/os_version.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(OsVersionTest, ReadsMajorAndMinorFromTheRelease) {
  struct Case {
    const char* release;
    int major, minor;
  };
  // A number that is absent or unreadable counts as 0: "26" gives 26 and 0, "x.y" gives 0 and 0.
  const std::vector<Case> cases = {
      {"6.1.0-18-amd64", 6, 1}, {"5.15.0", 5, 15}, {"6.8", 6, 8}, {"26", 26, 0},
      {"4.19-rc1", 4, 19},      {"", 0, 0},        {"x.y", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(osVersionFrom("Linux", c.release), (OsVersion{"Linux", c.major, c.minor}))
        << c.release;
  }
}

TEST(OsVersionTest, TheRunningSystemIsLinuxWithAKernelVersion) {
  const OsVersion version = osVersion();
  EXPECT_EQ(version.name, "Linux");
  EXPECT_GE(version.major, 3);
}

}  // namespace
}  // namespace vesk
