#include "platform/x11/edid.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// A base block whose descriptor slot holds the given tag and 13 text bytes.
std::vector<uint8_t> edidWith(int slot, uint8_t tag, const std::string& text) {
  std::vector<uint8_t> edid(128, 0);
  const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), edid.begin());
  // Slot 0 usually holds the preferred timing: a non-zero pixel clock.
  edid[54] = 0x02;
  edid[55] = 0x3A;
  uint8_t* d = edid.data() + 54 + slot * 18;
  d[0] = d[1] = d[2] = 0;
  d[3] = tag;
  std::string padded = text.substr(0, 13);
  padded.resize(13, ' ');
  std::copy(padded.begin(), padded.end(), d + 5);
  return edid;
}

TEST(EdidTest, ReadsTheProductName) {
  EXPECT_EQ(edidMonitorName(edidWith(3, 0xFC, "DELL U2720Q\n")), "DELL U2720Q");
  EXPECT_EQ(edidMonitorName(edidWith(1, 0xFC, "LG ULTRAFINE1")),
            "LG ULTRAFINE1");  // 13 bytes, no line feed
}

TEST(EdidTest, NothingWithoutAUsableName) {
  EXPECT_EQ(edidMonitorName(edidWith(2, 0xFF, "SERIAL123\n")), std::nullopt);  // serial number
  EXPECT_EQ(edidMonitorName(edidWith(2, 0xFC, "\n")), std::nullopt);
  EXPECT_EQ(edidMonitorName(edidWith(2, 0xFC, "   \n")), std::nullopt);
  auto shortBlock = edidWith(2, 0xFC, "NAME\n");
  shortBlock.resize(127);
  EXPECT_EQ(edidMonitorName(shortBlock), std::nullopt);
  EXPECT_EQ(edidMonitorName({}), std::nullopt);
  // The timing in slot 0 is not mistaken for a descriptor even when byte 3 happens to be 0xFC.
  auto timing = edidWith(1, 0xFF, "X\n");
  timing[57] = 0xFC;
  EXPECT_EQ(edidMonitorName(timing), std::nullopt);
}

TEST(EdidTest, HighBytesStayValidText) {
  EXPECT_EQ(edidMonitorName(edidWith(3, 0xFC,
                                     "Acme \xB5"
                                     "Screen\n")),
            "Acme \xC2\xB5Screen");
}

}  // namespace
}  // namespace vesk
