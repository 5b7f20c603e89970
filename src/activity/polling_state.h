#pragma once
// The input-tracking state of one recording and the two steps that fill it:
// the baseline read when polling starts, and one tick of the 4 ms timer.
// Once ticks run, the state belongs to the poll queue; nothing here locks.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "activity/input_records.h"
#include "base/clock.h"
#include "base/geometry.h"
#include "platform/input_state.h"

namespace vesk {

struct PollingState {
  std::vector<PointerSample> samples;  // in tick order
  std::vector<Click> clicks;           // in order of press
  std::map<std::string, std::int64_t>
      openClick;                    // button → position in clicks of its press without up
  std::vector<double> keyTimes;     // non-decreasing
  std::vector<double> scrollTimes;  // non-decreasing
  std::uint32_t lastKeyCount = 0;   // the counters at the previous tick
  std::uint32_t lastScrollCount = 0;
  std::map<std::string, bool> wasDown{{"left", false}, {"right", false}};

  // Reads both counters as the baseline: keys and scrolls before now are never recorded.
  void readBaseline(InputState& input);

  // One tick: reads the clock first, then the input; records positions relative
  // to origin. Without a position the tick records no sample and starts no
  // click; without buttons it leaves them as they were; keys and scrolling
  // count either way.
  void poll(InputState& input, const Clock& clock, Point origin);
};

}  // namespace vesk
