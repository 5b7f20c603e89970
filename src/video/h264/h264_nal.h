#pragma once
// H.264 NAL units in an Annex B byte stream: finding them between start codes,
// reading their one-byte header, and moving between their payload as stored
// (with emulation prevention bytes) and as parsed (the RBSP).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vesk {

// Errors about an H.264 stream that cannot be parsed.

inline Error malformedH264(std::string message) { return Error{std::move(message)}; }

enum NalType : int {
  kNalSlice = 1,     // a slice of a picture other than an IDR picture
  kNalIdrSlice = 5,  // a slice of an IDR picture: decoding starts over there
  kNalSequenceParameterSet = 7,
  kNalPictureParameterSet = 8,
};

// Where one NAL unit lies in a byte stream: `prefix` is where the bytes before
// it begin (the start code, and any zero bytes the previous unit left), `begin`
// its header byte, `end` one past its last byte. The first prefix begins at
// the stream's start; each later one where the unit before it ends. Only
// zero bytes after the last unit lie outside every prefix and unit.
struct NalUnitPlace {
  size_t prefix = 0;
  size_t begin = 0;
  size_t end = 0;
};

// The NAL units of an Annex B stream, in order; a stream without a start code
// has none.
std::vector<NalUnitPlace> findNalUnits(std::span<const uint8_t> stream);

inline int nalRefIdc(uint8_t header) { return (header >> 5) & 3; }
inline int nalType(uint8_t header) { return header & 0x1f; }

// The RBSP of a NAL unit's payload (the bytes after its header): every
// emulation prevention byte (the 0x03 of 0x00 0x00 0x03) removed.
std::vector<uint8_t> rbspFromPayload(std::span<const uint8_t> payload);

// Appends an RBSP as a NAL payload: 0x03 inserted wherever two zero bytes
// would be followed by a byte up to 0x03, so that no start code appears inside
// the unit, and after a final zero byte, so that the unit does not end in one.
void appendPayload(std::vector<uint8_t>& out, std::span<const uint8_t> rbsp);

}  // namespace vesk
