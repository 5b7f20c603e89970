#pragma once
// Plain geometry in points of the global display space (origin top-left, y downward).

namespace vesk {

struct Point {
  double x = 0;
  double y = 0;
};

}  // namespace vesk
