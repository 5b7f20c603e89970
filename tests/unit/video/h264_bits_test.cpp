// H.264 bit-level syntax: Exp-Golomb codes, fields at any bit offset,
// emulation prevention, and NAL units found between start codes.

#include "video/h264/h264_bits.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "video/h264/h264_nal.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;

std::string bitString(const BitWriter& writer) {
  std::string bits;
  for (size_t i = 0; i < writer.position(); ++i) {
    bits += (writer.bytes()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  }
  return bits;
}

TEST(ExpGolombTest, WritesTheCodesOfTheStandard) {
  const std::pair<uint32_t, const char*> unsignedCodes[] = {
      {0, "1"}, {1, "010"}, {2, "011"}, {3, "00100"}, {6, "00111"}, {7, "0001000"},
  };
  for (const auto& [value, code] : unsignedCodes) {
    BitWriter writer;
    writer.ue(value);
    EXPECT_EQ(bitString(writer), code) << value;
  }
  const std::pair<int32_t, const char*> signedCodes[] = {
      {0, "1"}, {1, "010"}, {-1, "011"}, {2, "00100"}, {-2, "00101"}, {3, "00110"},
  };
  for (const auto& [value, code] : signedCodes) {
    BitWriter writer;
    writer.se(value);
    EXPECT_EQ(bitString(writer), code) << value;
  }
}

TEST(ExpGolombTest, ReadsBackWhatItWritesAtEveryBitOffset) {
  const uint32_t unsignedValues[] = {0,   1,    2,     3,        254,           255,
                                     256, 8160, 65535, 1u << 31, UINT32_MAX - 1};
  const int32_t signedValues[] = {0, 1, -1, 127, -128, 1 << 20, INT32_MAX, INT32_MIN + 1};
  for (int offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    BitWriter writer;
    writer.bits(0x55, offset);  // a prefix of alternating bits
    for (uint32_t value : unsignedValues) writer.ue(value);
    for (int32_t value : signedValues) writer.se(value);
    writer.bits(0xABCDE, 20);
    writer.flag(true);
    writer.bits(0xFFFFFFFF, 32);
    writer.trailingBits();
    EXPECT_EQ(writer.position() % 8, 0u);

    BitReader reader(writer.bytes());
    EXPECT_EQ(reader.bits(offset), 0x55u & ((1u << offset) - 1));
    for (uint32_t value : unsignedValues) EXPECT_EQ(reader.ue(), value);
    for (int32_t value : signedValues) EXPECT_EQ(reader.se(), value);
    EXPECT_EQ(reader.bits(20), 0xABCDEu);
    EXPECT_TRUE(reader.moreRbspData());
    EXPECT_TRUE(reader.flag());
    EXPECT_EQ(reader.bits(32), 0xFFFFFFFFu);
    EXPECT_FALSE(reader.moreRbspData());  // only the trailing bits are left
    EXPECT_TRUE(reader.ok());
  }
}

TEST(BitReaderTest, FailsForGoodPastTheEndOrOnAnOverlongCode) {
  const Bytes oneByte = {0b0000'0001};
  BitReader shortRead(oneByte);
  EXPECT_EQ(shortRead.bits(9), 0u);
  EXPECT_FALSE(shortRead.ok());
  EXPECT_EQ(shortRead.bits(1), 0u);  // even though one bit was there

  BitReader cutCode(oneByte);  // 0000000 1 and then the 7 bits it announces are missing
  EXPECT_EQ(cutCode.ue(), 0u);
  EXPECT_FALSE(cutCode.ok());

  const Bytes zeros(6, 0);  // 32 leading zeros and more
  BitReader overlong(zeros);
  EXPECT_EQ(overlong.ue(), 0u);
  EXPECT_FALSE(overlong.ok());
}

TEST(BitReaderTest, SeesTheStopBitPastZeroPadding) {
  // Data "1011", the stop bit, then a zero byte as cabac_zero_words leave.
  const Bytes rbsp = {0b1011'1000, 0x00};
  BitReader reader(rbsp);
  reader.bits(3);
  EXPECT_TRUE(reader.moreRbspData());
  reader.bits(1);
  EXPECT_FALSE(reader.moreRbspData());
}

TEST(OverwriteBitsTest, ChangesOnlyTheFieldAtAnyOffset) {
  for (int count : {1, 4, 9, 16}) {
    for (size_t offset = 0; offset < 12; ++offset) {
      Bytes ones(5, 0xFF);
      overwriteBits(ones, offset, count, 0);
      Bytes zeros(5, 0x00);
      const uint32_t value = (1u << count) - 1;
      overwriteBits(zeros, offset, count, value);
      BitReader cleared(ones);
      BitReader set(zeros);
      for (size_t bit = 0; bit < 40; ++bit) {
        const bool inside = bit >= offset && bit < offset + count;
        EXPECT_EQ(cleared.flag(), !inside) << count << "@" << offset << " bit " << bit;
        EXPECT_EQ(set.flag(), inside) << count << "@" << offset << " bit " << bit;
      }
    }
  }
  Bytes field(3, 0);
  overwriteBits(field, 5, 11, 0b101'0011'0110);
  BitReader reader(field);
  reader.bits(5);
  EXPECT_EQ(reader.bits(11), 0b101'0011'0110u);
}

TEST(EmulationPreventionTest, EscapesEveryStartCodePrefixAndUnescapesIt) {
  struct Case {
    Bytes rbsp;
    Bytes payload;
  };
  // RBSPs as they occur: ending with a non-zero byte, or with cabac_zero_words
  // (0x0000) after one.
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x03, 0x00, 0x80}},
      {{0x00, 0x00, 0x01, 0x80}, {0x00, 0x00, 0x03, 0x01, 0x80}},
      {{0x00, 0x00, 0x02, 0x80}, {0x00, 0x00, 0x03, 0x02, 0x80}},
      {{0x00, 0x00, 0x03, 0x80}, {0x00, 0x00, 0x03, 0x03, 0x80}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x01, 0x00, 0x01}, {0x00, 0x01, 0x00, 0x01}},
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
       {0x80, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x80}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x03, 0x01}},
      // A final zero byte is followed by 0x03, so that the unit does not end in zeros.
      {{0x25, 0x00, 0x00}, {0x25, 0x00, 0x00, 0x03}},
      {{0x25, 0x00, 0x00, 0x00, 0x00}, {0x25, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03}},
      {{0x65, 0x88, 0x84}, {0x65, 0x88, 0x84}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Bytes payload = {0xAA};  // appends after what is there
    appendPayload(payload, c.rbsp);
    EXPECT_EQ(Bytes(payload.begin() + 1, payload.end()), c.payload);
    EXPECT_EQ(rbspFromPayload(c.payload), c.rbsp);
  }
}

TEST(EmulationPreventionTest, RoundTripsRandomRbspsFullOfZeros) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    // Mostly zeros and the bytes that follow them in start codes; a valid
    // RBSP ends in a non-zero byte, or in pairs of zero bytes after one.
    Bytes rbsp(random() % 40);
    for (uint8_t& byte : rbsp) {
      const uint32_t pick = random() % 8;
      if (pick < 4) {
        byte = 0;
      } else {
        byte = static_cast<uint8_t>(pick < 7 ? pick - 3 : random());
      }
    }
    rbsp.push_back(0x80);
    for (uint32_t pairs = random() % 3; pairs > 0; --pairs) rbsp.insert(rbsp.end(), {0, 0});
    Bytes payload;
    appendPayload(payload, rbsp);
    for (size_t i = 2; i < payload.size(); ++i) {
      ASSERT_FALSE(payload[i - 2] == 0 && payload[i - 1] == 0 && payload[i] <= 2)
          << "a start code prefix at " << i;
    }
    ASSERT_NE(payload.back(), 0);
    ASSERT_EQ(rbspFromPayload(payload), rbsp);
  }
}

TEST(NalUnitsTest, FindsUnitsBetweenThreeAndFourByteStartCodes) {
  const Bytes stream = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42,        // 4-byte start code, SPS
                        0x00, 0x00, 0x01, 0x68, 0xCE,              // 3-byte start code, PPS
                        0x00, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88,  // zero padding, IDR slice
                        0x00, 0x00};                               // trailing zeros
  const auto units = findNalUnits(stream);
  ASSERT_EQ(units.size(), 3u);
  const size_t expected[3][3] = {{0, 4, 6}, {6, 9, 11}, {11, 16, 18}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(units[i].prefix, expected[i][0]) << i;
    EXPECT_EQ(units[i].begin, expected[i][1]) << i;
    EXPECT_EQ(units[i].end, expected[i][2]) << i;
  }
  EXPECT_EQ(nalType(stream[units[2].begin]), kNalIdrSlice);
  EXPECT_EQ(nalRefIdc(stream[units[2].begin]), 3);
  EXPECT_TRUE(findNalUnits(Bytes{0x67, 0x42, 0x00}).empty());
}

TEST(NalUnitsTest, AnEscapedPayloadHoldsNoStartCode) {
  // Every pair of bytes after two zeros: escaped, no start code is left
  // inside, and the stream splits back into the one unit.
  for (int a = 0; a < 256; ++a) {
    for (int b : {0, 1, 2, 3, 4, 0x80}) {
      const Bytes rbsp = {0x41, 0x00, 0x00, static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                          0x80, 0x00, 0x00};
      Bytes stream = {0x00, 0x00, 0x01, 0x01};
      appendPayload(stream, rbsp);
      const auto units = findNalUnits(stream);
      ASSERT_EQ(units.size(), 1u) << a << " " << b;
      EXPECT_EQ(units[0].end, stream.size());
      EXPECT_EQ(rbspFromPayload(std::span(stream).subspan(units[0].begin + 1)), rbsp);
    }
  }
}

}  // namespace
}  // namespace vesk
