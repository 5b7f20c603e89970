#pragma once
// Plane geometry in points of the global display space (origin at the top-left
// corner of the main display, y growing downward).

namespace vesk {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

}  // namespace vesk
