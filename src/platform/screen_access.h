#pragma once
// Whether this process may capture the screen.

namespace vesk {

class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  // True when the screen can be captured now; asks nobody.
  virtual bool preflight() = 0;
  // Asks for access where the system has a way to grant it; returns the answer.
  virtual bool request() = 0;
};

}  // namespace vesk
