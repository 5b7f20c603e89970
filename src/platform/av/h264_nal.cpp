#include "platform/av/h264_nal.h"

#include <algorithm>

namespace vesk {

std::vector<NalUnitPlace> findNalUnits(std::span<const uint8_t> stream) {
  std::vector<NalUnitPlace> units;
  size_t prefix = 0;
  size_t i = 0;
  while (i + 3 <= stream.size()) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
      ++i;
      continue;
    }
    // A unit ends where the next start code begins, less the zero bytes
    // before it (a unit never ends with a zero byte; a four-byte start code
    // and trailing_zero_8bits do).
    size_t end = i;
    while (end > 0 && stream[end - 1] == 0) --end;
    if (!units.empty()) {
      units.back().end = std::max(end, units.back().begin);
      prefix = units.back().end;
    }
    i += 3;
    units.push_back({prefix, i, stream.size()});
  }
  if (!units.empty()) {
    size_t end = stream.size();
    while (end > units.back().begin && stream[end - 1] == 0) --end;
    units.back().end = end;
  }
  return units;
}

std::vector<uint8_t> rbspFromPayload(std::span<const uint8_t> payload) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(payload.size());
  int zeros = 0;
  for (uint8_t byte : payload) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

void appendPayload(std::vector<uint8_t>& out, std::span<const uint8_t> rbsp) {
  out.reserve(out.size() + rbsp.size() + rbsp.size() / 64 + 1);
  int zeros = 0;
  for (uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (!rbsp.empty() && rbsp.back() == 0) out.push_back(3);
}

}  // namespace vesk
