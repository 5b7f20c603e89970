// Encodes captured raw pictures with the real video writer, as a recording of
// that size and frame rate would: bench/quality runs it on pictures it grabbed
// from a screen and compares the result with the source and with ffmpeg's.
//
// bench_quality_encode --input RAW --size WIDTHxHEIGHT --fps N --output FILE.mp4
//                      [--preset NAME] [--x264 PARAMS] [--encode-repeats]
// bench_quality_encode --input RAW --size WIDTHxHEIGHT --yuv FILE.yuv
//
// RAW holds 32-bit BGR0 pictures back to back (ffmpeg -f rawvideo -pix_fmt bgr0).
// Each picture fills one slot. A picture equal to the one before is appended as
// the very same buffer, as the capture does when nothing changed on screen, so
// the writer repeats its frame without encoding it again; with --encode-repeats
// every slot gets a buffer of its own, so x264 encodes every slot and its rate
// control sees them all. --yuv only converts
// the pictures with the writer's colour conversion and writes them as raw
// yuv420p: how far the conversion alone is from another one.
//
// Prints one line of key=value figures: frames, fresh (pictures not equal to
// the one before), compare_cpu (CPU seconds spent finding the equal ones, which
// a recording gets from the capture for free), the bit rate the recording
// settings give, and the preset.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/mp4/av_video_writer.h"
#include "platform/mp4/frame_converter.h"
#include "recorder/video_settings.h"

namespace {

// A writer that takes no picture for this long is stuck, not slow.
constexpr std::chrono::seconds kPatience{30};

struct Options {
  std::string input;
  std::string output;
  std::string yuv;
  int width = 0;
  int height = 0;
  int fps = 0;
  bool encodeRepeats = false;
  vesk::H264Tuning tuning;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The raw file, mapped read-only; the pictures point into it.
class Mapping {
 public:
  static std::optional<Mapping> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    void* bytes = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
      bytes = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (bytes == MAP_FAILED) return std::nullopt;
    return Mapping(static_cast<const uint8_t*>(bytes), static_cast<size_t>(info.st_size));
  }
  Mapping(Mapping&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (bytes_) munmap(const_cast<uint8_t*>(bytes_), size_);
  }
  const uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  Mapping(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  const uint8_t* bytes_;
  size_t size_;
};

std::shared_ptr<vesk::Picture> picture(const Options& o, const Mapping& raw, size_t index) {
  auto buffer = std::make_shared<vesk::Picture>();
  buffer->width = o.width;
  buffer->height = o.height;
  buffer->stride = o.width * 4;
  buffer->bytes = raw.bytes() + index * static_cast<size_t>(buffer->stride) * o.height;
  return buffer;
}

int convertOnly(const Options& o, const Mapping& raw, size_t frames) {
  auto converter = vesk::FrameConverter::create(o.width, o.height);
  if (!converter) {
    std::fprintf(stderr, "%s\n", converter.error().message.c_str());
    return 1;
  }
  std::ofstream out(o.yuv, std::ios::binary);
  for (size_t n = 0; n < frames; ++n) {
    auto frame = (*converter)->convert(*picture(o, raw, n));
    if (!frame) {
      std::fprintf(stderr, "%s\n", frame.error().message.c_str());
      return 1;
    }
    for (int plane = 0; plane < 3; ++plane) {
      const int width = plane == 0 ? o.width : (o.width + 1) / 2;
      const int height = plane == 0 ? o.height : (o.height + 1) / 2;
      for (int y = 0; y < height; ++y) {
        out.write(
            reinterpret_cast<const char*>((*frame)->data[plane] + y * (*frame)->linesize[plane]),
            width);
      }
    }
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", o.yuv.c_str());
    return 1;
  }
  std::printf("frames=%zu\n", frames);
  return 0;
}

int encode(const Options& o, const Mapping& raw, size_t frames) {
  vesk::AvVideoWriterFactory writers(o.tuning);
  auto created = writers.create(o.output);
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message.c_str());
    return 1;
  }
  auto& writer = *created;
  const auto settings = vesk::recordingVideoSettings(o.fps, o.width, o.height);
  if (!writer->configure(settings)) {
    std::fprintf(stderr, "the encoder refused %dx%d@%d\n", o.width, o.height, o.fps);
    return 1;
  }
  if (!writer->startWriting()) {
    std::fprintf(stderr, "%s\n", writer->error()->message.c_str());
    return 1;
  }

  const size_t pictureBytes = static_cast<size_t>(o.width) * o.height * 4;
  std::shared_ptr<vesk::Picture> previous;
  size_t fresh = 0;
  double compareCpu = 0;
  for (size_t n = 0; n < frames; ++n) {
    const double before = cpuSeconds();
    const bool same =
        previous && std::memcmp(previous->bytes, raw.bytes() + n * pictureBytes, pictureBytes) == 0;
    compareCpu += cpuSeconds() - before;
    if (!same) ++fresh;
    // A buffer of its own is a new picture to the writer, even with equal pixels.
    if (!same || o.encodeRepeats) previous = picture(o, raw, n);
    if (!writer->waitForRoom(kPatience) || !writer->append(previous, static_cast<int64_t>(n))) {
      std::fprintf(stderr, "append %zu refused\n", n);
      return 1;
    }
  }
  writer->markAsFinished();
  std::promise<void> done;
  writer->finishWriting([&done] { done.set_value(); });
  done.get_future().wait();
  if (writer->status() != vesk::VideoWriterStatus::completed) {
    std::fprintf(stderr, "%s\n", writer->error()->message.c_str());
    return 1;
  }
  const std::string preset = o.tuning.preset.empty()
                                 ? vesk::x264PresetFor(int64_t{o.width} * o.height * o.fps)
                                 : o.tuning.preset;
  std::printf("frames=%zu fresh=%zu compare_cpu=%.4f bit_rate=%lld preset=%s\n", frames, fresh,
              compareCpu, static_cast<long long>(settings.averageBitRate), preset.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--encode-repeats") {
      o.encodeRepeats = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", option.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--input")
      o.input = value;
    else if (option == "--output")
      o.output = value;
    else if (option == "--yuv")
      o.yuv = value;
    else if (option == "--size")
      std::sscanf(value.c_str(), "%dx%d", &o.width, &o.height);
    else if (option == "--fps")
      o.fps = std::stoi(value);
    else if (option == "--preset")
      o.tuning.preset = value;
    else if (option == "--x264")
      o.tuning.x264Params = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (o.input.empty() || o.width <= 0 || o.height <= 0 ||
      (o.yuv.empty() && (o.output.empty() || o.fps <= 0))) {
    std::fprintf(stderr,
                 "usage: %s --input RAW --size WxH (--fps N --output FILE.mp4 [--preset P] "
                 "[--x264 PARAMS] [--encode-repeats] | --yuv FILE.yuv)\n",
                 argv[0]);
    return 2;
  }
  auto raw = Mapping::open(o.input);
  if (!raw) {
    std::fprintf(stderr, "cannot read %s\n", o.input.c_str());
    return 1;
  }
  const size_t frames = raw->size() / (static_cast<size_t>(o.width) * o.height * 4);
  if (frames == 0) {
    std::fprintf(stderr, "%s holds no whole %dx%d picture\n", o.input.c_str(), o.width, o.height);
    return 1;
  }
  return o.yuv.empty() ? encode(o, *raw, frames) : convertOnly(o, *raw, frames);
}
