// Colour conversion speed: milliseconds per BGRX picture into BT.709 limited
// range yuv420p, single-threaded, for each path of our converter and for the
// libswscale conversion the video writer used before (configured as it was).
// Then how far our bytes are from swscale's on a screen-like picture.
//
// swscale's bilinear chroma filters 4 × 4 pixels around the centre of each
// 2 × 2 block where ours averages the block: at the same place, but sharper.
// Edges of text differ; flat colours must not ("largest on flat colour").
//
// bench_conversion [--repeat N] [--only WIDTHxHEIGHT]
//
// Each figure is the median of N conversions (default 41) of thread CPU time,
// which other work on a shared machine disturbs less than wall time; the
// median wall time is printed beside it.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/libav/av_handles.h"
#include "video/yuv420_conversion.h"

namespace {

struct SwsContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

using vesk::BgrxPicture;
using vesk::ConversionPath;
using vesk::Yuv420Planes;

struct Size {
  int width;
  int height;
};

struct Picture {
  int width;
  int height;
  std::vector<uint8_t> bytes;  // BGRX, rows of 4 × width bytes

  uint8_t* pixel(int x, int y) { return &bytes[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A screen: a white page of text, a dark terminal with coloured lines, a
// photograph-like area of smooth colour with grain, and a gradient title bar.
Picture screen(int width, int height) {
  Picture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  std::mt19937 random(11);
  const int titleBar = 32;
  const int terminalLeft = width * 3 / 5;
  const int photoTop = height / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = picture.pixel(x, y);
      if (y < titleBar) {
        p[0] = static_cast<uint8_t>(200 - y * 2);
        p[1] = static_cast<uint8_t>(120 + x * 60 / width);
        p[2] = static_cast<uint8_t>(60 + x * 40 / width);
      } else if (x >= terminalLeft) {
        p[0] = 0x24, p[1] = 0x1c, p[2] = 0x1a;
      } else if (y >= photoTop) {
        const int grain = static_cast<int>(random() % 13) - 6;
        const auto grainy = [&](int value) {
          return static_cast<uint8_t>(std::clamp(value + grain, 0, 255));
        };
        p[0] = grainy(90 + (y - photoTop) * 120 / height);
        p[1] = grainy(140 + x * 80 / width);
        p[2] = grainy(220 - (x + y) * 150 / (width + height));
      } else {
        p[0] = p[1] = p[2] = 250;
      }
      p[3] = 0;
    }
  }
  // Glyph-like marks in lines of text: dark on the page, coloured in the terminal.
  const uint8_t inks[][3] = {{40, 40, 40}, {80, 220, 120}, {230, 200, 90}, {240, 120, 240}};
  for (int top = titleBar + 8; top + 16 <= height; top += 20) {
    for (int x = 16; x + 8 < width; x += 9) {
      if (random() % 11 == 0) continue;  // a space between words
      const bool terminal = x >= terminalLeft;
      if (!terminal && top >= photoTop) continue;
      const uint8_t* ink = terminal ? inks[1 + (top / 20) % 3] : inks[0];
      const uint32_t glyph = random();
      for (int gy = 0; gy < 14; ++gy) {
        for (int gx = 0; gx < 7; ++gx) {
          if (!((glyph >> ((gy * 7 + gx) % 32)) & 1)) continue;
          uint8_t* p = picture.pixel(x + gx, top + gy);
          p[0] = ink[2], p[1] = ink[1], p[2] = ink[0];
        }
      }
    }
  }
  return picture;
}

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Timing {
  double cpuMs;
  double wallMs;
};

Timing measure(int repeat, const std::function<void()>& convert) {
  for (int i = 0; i < 3; ++i) convert();  // pages touched, caches warm
  std::vector<double> cpu;
  std::vector<double> wall;
  for (int i = 0; i < repeat; ++i) {
    const double cpuStart = threadSeconds();
    const double wallStart = wallSeconds();
    convert();
    cpu.push_back((threadSeconds() - cpuStart) * 1e3);
    wall.push_back((wallSeconds() - wallStart) * 1e3);
  }
  return Timing{median(cpu), median(wall)};
}

vesk::FramePtr yuvFrame(int width, int height) {
  vesk::FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  return frame;
}

Yuv420Planes planesOf(AVFrame* frame) {
  return Yuv420Planes{frame->data[0],     frame->linesize[0], frame->data[1],
                      frame->linesize[1], frame->data[2],     frame->linesize[2]};
}

struct Difference {
  int largest = 0;
  double beyondOne = 0;  // share of the samples that differ by more than 1
  double mean = 0;       // ours - theirs: a colour shift if far from 0
  int largestFlat = 0;   // where all of the pixels either filter reads are equal
};

// Whether the pixels a sample is made from all have one colour: the pixel
// itself for Y, for U and V the 4 × 4 that swscale's chroma filter reads.
bool flatAround(const Picture& picture, int plane, int x, int y) {
  const bool luma = plane == 0;
  const int left = luma ? x : 2 * x - 1;
  const int right = luma ? x : 2 * x + 2;
  const int top = luma ? y : 2 * y - 1;
  const int bottom = luma ? y : 2 * y + 2;
  const auto colour = [&](int px, int py) {
    px = std::clamp(px, 0, picture.width - 1);
    py = std::clamp(py, 0, picture.height - 1);
    const uint8_t* p = &picture.bytes[(static_cast<size_t>(py) * picture.width + px) * 4];
    return p[0] | p[1] << 8 | p[2] << 16;
  };
  for (int py = top; py <= bottom; ++py) {
    for (int px = left; px <= right; ++px) {
      if (colour(px, py) != colour(left, top)) return false;
    }
  }
  return true;
}

Difference difference(const Picture& picture, const AVFrame* ours, const AVFrame* theirs, int plane,
                      int width, int height) {
  Difference result;
  long beyond = 0;
  long total = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = ours->data[plane] + static_cast<ptrdiff_t>(y) * ours->linesize[plane];
    const uint8_t* b = theirs->data[plane] + static_cast<ptrdiff_t>(y) * theirs->linesize[plane];
    for (int x = 0; x < width; ++x) {
      const int d = std::abs(a[x] - b[x]);
      result.largest = std::max(result.largest, d);
      if (d > 1) ++beyond;
      total += a[x] - b[x];
      if (flatAround(picture, plane, x, y)) result.largestFlat = std::max(result.largestFlat, d);
    }
  }
  const double samples = static_cast<double>(width) * height;
  result.beyondOne = static_cast<double>(beyond) / samples;
  result.mean = static_cast<double>(total) / samples;
  return result;
}

bool run(const Size& size, int repeat) {
  Picture picture = screen(size.width, size.height);
  const BgrxPicture source{picture.bytes.data(), 4 * size.width, size.width, size.height};
  vesk::FramePtr ours = yuvFrame(size.width, size.height);
  vesk::FramePtr theirFrame = yuvFrame(size.width, size.height);
  SwsContextPtr context(sws_alloc_context());
  if (!ours || !theirFrame || !context) {
    std::printf("%dx%d: cannot prepare the frames\n", size.width, size.height);
    return false;
  }
  av_opt_set_int(context.get(), "srcw", size.width, 0);
  av_opt_set_int(context.get(), "srch", size.height, 0);
  av_opt_set_int(context.get(), "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(context.get(), "dstw", size.width, 0);
  av_opt_set_int(context.get(), "dsth", size.height, 0);
  av_opt_set_int(context.get(), "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(context.get(), "sws_flags", SWS_BILINEAR | SWS_FULL_CHR_H_INP, 0);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  if (sws_init_context(context.get(), nullptr, nullptr) < 0 ||
      sws_setColorspaceDetails(context.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
    std::printf("%dx%d: cannot prepare swscale\n", size.width, size.height);
    return false;
  }
  const uint8_t* sourcePlanes[4] = {picture.bytes.data(), nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {4 * size.width, 0, 0, 0};
  AVFrame* theirs = nullptr;
  const Timing swscale = measure(repeat, [&] {
    const int rows = sws_scale(context.get(), sourcePlanes, sourceStrides, 0, size.height,
                               theirFrame->data, theirFrame->linesize);
    theirs = rows == size.height ? theirFrame.get() : nullptr;
  });
  if (!theirs) {
    std::printf("%dx%d: swscale failed\n", size.width, size.height);
    return false;
  }
  for (ConversionPath path : vesk::supportedConversionPaths()) {
    const Timing timing =
        measure(repeat, [&] { vesk::convertBgrxToYuv420(path, source, planesOf(ours.get())); });
    std::printf("%4dx%-4d  %-8s %8.3f %8.3f %9.1fx\n", size.width, size.height,
                vesk::conversionPathName(path), timing.cpuMs, timing.wallMs,
                swscale.cpuMs / timing.cpuMs);
  }
  std::printf("%4dx%-4d  %-8s %8.3f %8.3f %9.1fx\n", size.width, size.height, "swscale",
              swscale.cpuMs, swscale.wallMs, 1.0);
  const int chromaWidth = (size.width + 1) / 2;
  const int chromaHeight = (size.height + 1) / 2;
  const Difference planes[3] = {
      difference(picture, ours.get(), theirs, 0, size.width, size.height),
      difference(picture, ours.get(), theirs, 1, chromaWidth, chromaHeight),
      difference(picture, ours.get(), theirs, 2, chromaWidth, chromaHeight)};
  const char* names[3] = {"Y", "U", "V"};
  for (int plane = 0; plane < 3; ++plane) {
    const Difference& d = planes[plane];
    std::printf(
        "%4dx%-4d  ours - swscale %s: largest |difference| %2d, beyond 1 on %6.3f%% of samples, "
        "mean %+.3f, largest on flat colour %d\n",
        size.width, size.height, names[plane], d.largest, 100 * d.beyondOne, d.mean, d.largestFlat);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 41;
  std::vector<Size> sizes{{1920, 1080}, {2560, 1440}, {3840, 2160}};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--only" && i + 1 < argc) {
      Size only{};
      if (std::sscanf(argv[++i], "%dx%d", &only.width, &only.height) != 2 || only.width < 1 ||
          only.height < 1) {
        std::fprintf(stderr, "--only takes WIDTHxHEIGHT\n");
        return 2;
      }
      sizes = {only};
    } else {
      std::fprintf(stderr, "usage: bench_conversion [--repeat N] [--only WIDTHxHEIGHT]\n");
      return 2;
    }
  }
  std::printf("single-threaded; median of %d conversions; fastest path here: %s\n", repeat,
              vesk::conversionPathName(vesk::fastestConversionPath()));
  std::printf("%-9s  %-8s %8s %8s %10s\n", "size", "path", "cpu ms", "wall ms", "vs swscale");
  bool ok = true;
  for (const Size& size : sizes) ok = run(size, repeat) && ok;
  return ok ? 0 : 1;
}
