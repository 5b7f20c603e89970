#pragma once
// A scripted input state and a settable clock for polling tests. Both can
// write what was asked, in order, into a shared log.

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/input_state.h"

namespace vesk {

class FakeInputState final : public InputState {
 public:
  PointerState pointerState{Point{}, PointerButtons{}};
  ObservedInput seen{true, true, true, true, {}};
  std::uint32_t keys = 0;
  std::uint32_t scrolls = 0;
  std::vector<std::string>* log = nullptr;

  PointerState pointer() override {
    note("pointer");
    return pointerState;
  }
  std::uint32_t keyDownCount() override {
    note("keys");
    return keys;
  }
  std::uint32_t scrollCount() override {
    note("scrolls");
    return scrolls;
  }
  ObservedInput observed() const override { return seen; }

 private:
  void note(const char* what) {
    if (log) log->push_back(what);
  }
};

class FakeClock final : public Clock {
 public:
  double time = 0;
  std::vector<std::string>* log = nullptr;

  double now() const override {
    if (log) log->push_back("clock");
    return time;
  }
};

}  // namespace vesk
