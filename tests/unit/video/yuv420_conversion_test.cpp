/*
 * Checks the conversion of BGRX pictures to planar YUV 4:2:0 along every supported path, for
 * bytes, colours and memory bounds. The scalar path is the reference the other paths must match
 * byte for byte, and a BT.709 formula in double is the outside measure of its colours. Output
 * planes start filled with a value no conversion produces, so both missed samples and stray writes
 * show up after a call. Input reads are checked differently: the picture is laid directly against
 * an inaccessible page, where reading one byte too far stops the process.
 */
#include "video/yuv420_conversion.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// No conversion writes 255: Y stops at 235 and chroma at 240.
constexpr uint8_t kUnwritten = 0xFF;

// One output plane with guard bytes before and after it and padding at the end
// of each row, all of which must stay unwritten.
class Plane {
 public:
  // The initialisers run in the order the fields are declared, so stride_ must stay declared
  // before memory_, whose size uses it. A 3 x 3 plane with padding 5 has stride 8 and takes 64 +
  // 24 + 64 = 152 bytes.
  Plane(int width, int height, int padding)
      : width_(width),
        height_(height),
        stride_(width + padding),
        memory_(kGuard + static_cast<size_t>(stride_) * height + kGuard, kUnwritten) {}

  uint8_t* first() { return memory_.data() + kGuard; }
  int stride() const { return stride_; }
  uint8_t at(int x, int y) const { return memory_[kGuard + y * stride_ + x]; }

  // Maps a byte of the whole buffer back to its column by dropping the front guard and taking the
  // rest modulo the stride. With width 3 and stride 8, byte 74 is 10 past the guard, so column 2
  // and a sample; byte 75 is column 3 and padding.
  bool insidePicture(size_t index) const {
    if (index < kGuard || index >= kGuard + static_cast<size_t>(stride_) * height_) return false;
    return static_cast<int>((index - kGuard) % stride_) < width_;
  }

  // Every sample written, and nothing else.
  void expectExactlySamplesWritten(const std::string& name) const {
    for (size_t i = 0; i < memory_.size(); ++i) {
      if (insidePicture(i)) {
        ASSERT_NE(memory_[i], kUnwritten) << name << ": sample at byte " << i << " not written";
      } else {
        ASSERT_EQ(memory_[i], kUnwritten) << name << ": byte " << i << " outside written";
      }
    }
  }

  // Compares guards and padding as well as samples, so two planes can only be equal if their
  // buffers have the same size. Give both the same width, height and padding.
  bool operator==(const Plane& other) const { return memory_ == other.memory_; }

 private:
  static constexpr size_t kGuard = 64;
  int width_;
  int height_;
  int stride_;
  std::vector<uint8_t> memory_;
};

struct Output {
  // Chroma dimensions round up, so an odd last column or row still gets a sample: a 3 x 3 picture
  // has 2 x 2 chroma, and 1 x 1 has 1 x 1.
  Output(int width, int height, int padding)
      : y(width, height, padding),
        u((width + 1) / 2, (height + 1) / 2, padding),
        v((width + 1) / 2, (height + 1) / 2, padding) {}

  // The pointers lead into this object's own planes, so it must outlive the conversion that writes
  // through them.
  Yuv420Planes planes() {
    return Yuv420Planes{y.first(), y.stride(), u.first(), u.stride(), v.first(), v.stride()};
  }

  void expectExactlySamplesWritten() const {
    y.expectExactlySamplesWritten("Y");
    u.expectExactlySamplesWritten("U");
    v.expectExactlySamplesWritten("V");
  }

  bool operator==(const Output& other) const = default;

  Plane y;
  Plane u;
  Plane v;
};

// Random colours, often at the extremes, with random padding bytes.
std::vector<uint8_t> randomPicture(int stride, int height, uint32_t seed) {
  // The standard fixes the sequence mt19937 gives for a seed, so a failing picture comes back the
  // same on the next run.
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * height);
  for (uint8_t& byte : bytes) {
    const uint32_t r = random();
    // The two low bits choose the kind: a quarter of the bytes are 0, a quarter 255, and half take
    // bits 8 to 15, which don't overlap the choosing bits.
    byte = (r & 3) == 0 ? 0 : (r & 3) == 1 ? 255 : static_cast<uint8_t>(r >> 8);
  }
  return bytes;
}

struct Size {
  int width;
  int height;
  int stridePadding;  // bytes after each row of the picture
};

// Sizes around the SIMD step of 16 pixels, odd ones, and padded strides.
const Size kAwkwardSizes[] = {{1, 1, 0},    {2, 2, 0},     {1, 7, 4},   {7, 1, 0},    {3, 3, 12},
                              {15, 4, 0},   {16, 2, 0},    {17, 5, 0},  {31, 3, 64},  {32, 32, 0},
                              {33, 9, 4},   {47, 2, 0},    {48, 6, 60}, {130, 67, 0}, {161, 3, 8},
                              {1921, 5, 0}, {1920, 4, 256}};

std::string describe(ConversionPath path, const Size& size) {
  return std::string(conversionPathName(path)) + " " + std::to_string(size.width) + "x" +
         std::to_string(size.height) + " +" + std::to_string(size.stridePadding);
}

TEST(Yuv420ConversionTest, EveryPathGivesTheScalarBytesAndWritesOnlyTheSamples) {
  ASSERT_EQ(supportedConversionPaths().front(), ConversionPath::scalar);
  uint32_t seed = 1;
  for (const Size& size : kAwkwardSizes) {
    const int stride = 4 * size.width + size.stridePadding;
    const std::vector<uint8_t> bytes = randomPicture(stride, size.height, seed++);
    const BgrxPicture picture{bytes.data(), stride, size.width, size.height};
    // Five bytes of padding per row make a write past a row's end land on bytes that must stay
    // unwritten, rather than on the next row's samples.
    Output reference(size.width, size.height, 5);
    convertBgrxToYuv420(ConversionPath::scalar, picture, reference.planes());
    reference.expectExactlySamplesWritten();
    for (ConversionPath path : supportedConversionPaths()) {
      SCOPED_TRACE(describe(path, size));
      Output output(size.width, size.height, 5);
      convertBgrxToYuv420(path, picture, output.planes());
      output.expectExactlySamplesWritten();
      EXPECT_TRUE(output == reference);
    }
  }
}

struct Colour {
  const char* name;
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// Kept unrounded, so the tests' tolerance of 1 has to cover the converter's rounding too.
struct Limited {
  double y;
  double cb;
  double cr;
};

// BT.709 limited range from full-range R'G'B', in double.
Limited bt709(double r, double g, double b) {
  // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which keep chroma within 128 ± 112.
  // Pure red gives Y = 16 + 219 * 0.2126 = 62.6, Cb = 102.3 and Cr = 240.
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return Limited{16 + 219 * luma / 255, 128 + 224 * (b - luma) / 1.8556 / 255,
                 128 + 224 * (r - luma) / 1.5748 / 255};
}

TEST(Yuv420ConversionTest, ColoursAreWithinOneOfTheBt709LimitedRangeFormula) {
  const Colour colours[] = {
      {"black", 0, 0, 0},      {"white", 255, 255, 255}, {"grey", 128, 128, 128},
      {"red", 255, 0, 0},      {"green", 0, 255, 0},     {"blue", 0, 0, 255},
      {"yellow", 255, 255, 0}, {"cyan", 0, 255, 255},    {"magenta", 255, 0, 255},
      {"orange", 255, 140, 0}, {"teal", 0, 128, 128},    {"skin", 224, 172, 140},
  };
  for (const Colour& colour : colours) {
    // A 3 × 3 picture: a full block, half blocks and a quarter block.
    const uint8_t pixel[4] = {colour.b, colour.g, colour.r, 0x5A};
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 9; ++i) bytes.insert(bytes.end(), pixel, pixel + 4);
    const Limited expected = bt709(colour.r, colour.g, colour.b);
    for (ConversionPath path : supportedConversionPaths()) {
      SCOPED_TRACE(std::string(colour.name) + " on " + conversionPathName(path));
      Output output(3, 3, 0);
      convertBgrxToYuv420(path, BgrxPicture{bytes.data(), 12, 3, 3}, output.planes());
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_NEAR(output.y.at(x, y), expected.y, 1);
      }
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
          EXPECT_NEAR(output.u.at(x, y), expected.cb, 1);
          EXPECT_NEAR(output.v.at(x, y), expected.cr, 1);
        }
      }
    }
  }
}

// Luma must stay per pixel while chroma is shared by the block. The first block averages to grey,
// hence exactly 128 twice; the second averages red and blue to (127.5, 0, 127.5), about Cb 171 and
// Cr 179. Taking a single pixel instead would give the chroma of pure red or pure blue.
TEST(Yuv420ConversionTest, ChromaIsThatOfTheBlocksAverageColour) {
  // Black and white in one block, and a red and blue column pair.
  const uint8_t bytes[] = {
      0,   0,   0,   0, 255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0,
      255, 255, 255, 0, 0,   0,   0,   0, 0, 0, 255, 0, 255, 0, 0, 0,
  };
  const Limited purple = bt709(127.5, 0, 127.5);
  for (ConversionPath path : supportedConversionPaths()) {
    SCOPED_TRACE(conversionPathName(path));
    Output output(4, 2, 0);
    convertBgrxToYuv420(path, BgrxPicture{bytes, 16, 4, 2}, output.planes());
    EXPECT_EQ(output.y.at(0, 0), 16);
    EXPECT_EQ(output.y.at(1, 0), 235);
    EXPECT_EQ(output.u.at(0, 0), 128);
    EXPECT_EQ(output.v.at(0, 0), 128);
    EXPECT_NEAR(output.u.at(1, 0), purple.cb, 1);
    EXPECT_NEAR(output.v.at(1, 0), purple.cr, 1);
  }
}

TEST(Yuv420ConversionTest, EveryColourIsWithinOneOfTheFormula) {
  // All 2^24 colours, each as a uniform 2 × 2 block: 256 × 256 blocks per red value.
  constexpr int kBlocks = 256 * 256;
  std::vector<uint8_t> bytes(static_cast<size_t>(kBlocks) * 2 * 2 * 4);
  Output output(2 * kBlocks, 2, 0);
  for (int r = 0; r < 256; ++r) {
    for (int block = 0; block < kBlocks; ++block) {
      // The block number holds the other two channels, blue in its low byte and green in the next:
      // block 0x1234 is green 0x12, blue 0x34. The checks below unpack it the same way.
      const uint8_t pixel[4] = {static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                                static_cast<uint8_t>(r), 0xFF};
      for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
          std::copy(pixel, pixel + 4,
                    &bytes[(static_cast<size_t>(row) * 2 * kBlocks + 2 * block + column) * 4]);
        }
      }
    }
    convertBgrxToYuv420(BgrxPicture{bytes.data(), 2 * kBlocks * 4, 2 * kBlocks, 2},
                        output.planes());
    for (int block = 0; block < kBlocks; ++block) {
      const Limited expected = bt709(r, block >> 8, block & 0xFF);
      // Asserts rather than expects, so a wrong formula ends the test at its first colour instead
      // of reporting millions.
      ASSERT_LE(std::abs(output.y.at(2 * block + 1, 1) - expected.y), 1.0) << r << " " << block;
      ASSERT_LE(std::abs(output.u.at(block, 0) - expected.cb), 1.0) << r << " " << block;
      ASSERT_LE(std::abs(output.v.at(block, 0) - expected.cr), 1.0) << r << " " << block;
    }
  }
}

// Pages of memory with nothing mapped after them.
class PagesBeforeAHole {
 public:
  explicit PagesBeforeAHole(size_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages because mprotect needs a page-aligned start for the hole: with
    // 4096-byte pages, 100 bytes become 4096.
    usable_ = (bytes + page_ - 1) / page_ * page_;
    void* mapped =
        mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure memory_ stays null, so callers must check mapped() before asking for bytes.
    if (mapped == MAP_FAILED) return;
    memory_ = static_cast<uint8_t*>(mapped);
    if (mprotect(memory_ + usable_, page_, PROT_NONE) != 0) {
      munmap(memory_, usable_ + page_);
      memory_ = nullptr;
    }
  }
  ~PagesBeforeAHole() {
    // Unmaps the hole together with the usable pages, as they came from one mmap call.
    if (memory_) munmap(memory_, usable_ + page_);
  }
  // A copy would unmap the same pages a second time.
  PagesBeforeAHole(const PagesBeforeAHole&) = delete;
  PagesBeforeAHole& operator=(const PagesBeforeAHole&) = delete;

  bool mapped() const { return memory_ != nullptr; }
  // The last `bytes` bytes before the hole.
  uint8_t* lastBytes(size_t bytes) { return memory_ + usable_ - bytes; }

 private:
  size_t page_ = 0;
  size_t usable_ = 0;
  uint8_t* memory_ = nullptr;
};

TEST(Yuv420ConversionTest, NothingIsReadPastTheLastPixel) {
  for (const Size& size : kAwkwardSizes) {
    const int stride = 4 * size.width + size.stridePadding;
    // The last row ends at its last pixel, as in a segment cut to fit.
    const size_t length = static_cast<size_t>(stride) * (size.height - 1) + 4 * size.width;
    // For 3 x 3 with 12 bytes of padding the stride is 24 and the length 2 * 24 + 12 = 60, so the
    // picture starts 60 bytes before the hole. The final row's padding isn't there to be read.
    PagesBeforeAHole memory(length);
    ASSERT_TRUE(memory.mapped());
    const std::vector<uint8_t> random = randomPicture(stride, size.height, 5);
    uint8_t* bytes = memory.lastBytes(length);
    std::copy(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(length), bytes);
    for (ConversionPath path : supportedConversionPaths()) {
      SCOPED_TRACE(describe(path, size));
      Output output(size.width, size.height, 0);
      convertBgrxToYuv420(path, BgrxPicture{bytes, stride, size.width, size.height},
                          output.planes());
      output.expectExactlySamplesWritten();
    }
  }
}

}  // namespace
}  // namespace vesk
