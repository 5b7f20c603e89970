/*
 * Stateless rectangle helpers, with which the window path finds a window's display and clips the
 * window to it.
 */
#include "record/rect_math.h"

#include <algorithm>
#include <cmath>

namespace vesk {

double midX(const Rect& r) { return r.x + r.width / 2; }
double midY(const Rect& r) { return r.y + r.height / 2; }

bool containsPoint(const Rect& r, Point p) {
  // The far edges are excluded, so a point on the border between two adjoining displays belongs to
  // one only.
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

Rect offsetRect(const Rect& r, double dx, double dy) {
  return {r.x + dx, r.y + dy, r.width, r.height};
}

Rect intersection(const Rect& a, const Rect& b) {
  double left = std::max(a.x, b.x);
  double top = std::max(a.y, b.y);
  double right = std::min(a.x + a.width, b.x + b.width);
  double bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

Rect integral(const Rect& r) {
  if (r.width <= 0 || r.height <= 0) return {};
  double left = std::floor(r.x);
  double top = std::floor(r.y);
  // Rounds the far edge, not the width: x 10.6 with width 5 spans 10 to 16, so width 6.
  return {left, top, std::ceil(r.x + r.width) - left, std::ceil(r.y + r.height) - top};
}

}  // namespace vesk
