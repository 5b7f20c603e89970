#pragma once
// Rectangle arithmetic of the global display space (y downward).

#include "base/geometry.h"
#include "platform/content.h"

namespace vesk {

double midX(const Rect& r);
double midY(const Rect& r);
// Inside, or on the minimum x or minimum y edge.
bool containsPoint(const Rect& r, Point p);
Rect offsetRect(const Rect& r, double dx, double dy);
// The overlap; an empty rectangle (width and height 0) when there is none.
Rect intersection(const Rect& a, const Rect& b);
// The smallest rectangle with whole-number edges that holds r.
Rect integral(const Rect& r);

}  // namespace vesk
