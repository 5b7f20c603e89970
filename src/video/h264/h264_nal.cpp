#include "video/h264/h264_nal.h"

#include <algorithm>
#include <cstring>

namespace vesk {

std::vector<NalUnitPlace> findNalUnits(std::span<const uint8_t> stream) {
  std::vector<NalUnitPlace> units;
  const uint8_t* bytes = stream.data();
  const size_t size = stream.size();
  size_t prefix = 0;
  // A start code is 0x000001: find the ones and look behind them.
  for (size_t i = 2; i < size; ++i) {
    const void* one = std::memchr(bytes + i, 1, size - i);
    if (!one) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(one) - bytes);
    if (bytes[i - 1] != 0 || bytes[i - 2] != 0) continue;
    // A unit ends where the next start code begins, less the zero bytes
    // before it (a unit never ends with a zero byte; a four-byte start code
    // and trailing_zero_8bits do).
    size_t end = i - 2;
    while (end > 0 && bytes[end - 1] == 0) --end;
    if (!units.empty()) {
      units.back().end = std::max(end, units.back().begin);
      prefix = units.back().end;
    }
    units.push_back({prefix, i + 1, size});
  }
  if (!units.empty()) {
    size_t end = size;
    while (end > units.back().begin && bytes[end - 1] == 0) --end;
    units.back().end = end;
  }
  return units;
}

// Both directions copy runs of bytes in bulk and look only where a byte may
// need to go or come: encoder packets are large, and escapes are rare.

std::vector<uint8_t> rbspFromPayload(std::span<const uint8_t> payload) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(payload.size());
  const uint8_t* bytes = payload.data();
  const size_t size = payload.size();
  size_t runStart = 0;
  // An emulation prevention byte is a 0x03 right after two zero bytes; two
  // such patterns cannot overlap, so each 0x03 is judged by the two bytes
  // before it as stored.
  for (size_t i = 0; i < size; ++i) {
    const void* three = std::memchr(bytes + i, 3, size - i);
    if (!three) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(three) - bytes);
    if (i >= 2 && bytes[i - 1] == 0 && bytes[i - 2] == 0) {
      rbsp.insert(rbsp.end(), bytes + runStart, bytes + i);
      runStart = i + 1;
    }
  }
  rbsp.insert(rbsp.end(), bytes + runStart, bytes + size);
  return rbsp;
}

void appendPayload(std::vector<uint8_t>& out, std::span<const uint8_t> rbsp) {
  out.reserve(out.size() + rbsp.size() + rbsp.size() / 64 + 1);
  const uint8_t* bytes = rbsp.data();
  const size_t size = rbsp.size();
  size_t runStart = 0;
  int zeros = 0;  // zero bytes in a row before bytes[i], since the last escape
  size_t i = 0;
  while (i < size) {
    if (zeros >= 2 && bytes[i] <= 3) {
      out.insert(out.end(), bytes + runStart, bytes + i);
      out.push_back(3);
      runStart = i;
      zeros = 0;
    } else if (bytes[i] == 0) {
      ++zeros;
      ++i;
    } else {
      // Nothing to do before the next zero byte.
      zeros = 0;
      const void* zero = std::memchr(bytes + i, 0, size - i);
      i = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : size;
    }
  }
  out.insert(out.end(), bytes + runStart, bytes + size);
  if (size > 0 && bytes[size - 1] == 0) out.push_back(3);
}

}  // namespace vesk
