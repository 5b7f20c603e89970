// Encoder throughput of the real video writer: how fast it turns 32-bit BGRA
// pictures into H.264 in an MP4 at the recording sizes and bit rates.
//
// bench_video_writer [--preset NAME] [--threads N] [--scale-threads N]
//                    [--x264 PARAMS] [--seconds S] [--only WIDTHxHEIGHT@FPS]
//                    [--repeat N] [--keep DIR] [--still] [--pictures FILE]
//
// --still appends one picture to every slot, as when nothing on the screen
// moves: what the encoder alone costs for repeated slots.
// --pictures takes the pictures from FILE instead: raw 32-bit BGRX pictures of
// the one case's size (--only), one after another, appended in turn and from
// the first again after the last, so that the writer alone and a recording
// (bench/same-pictures) can be measured on the same pictures. The file is
// mapped and read through once before the clock starts; the writer's memory
// is then counted without it.
// --keep leaves each video in DIR as WIDTHxHEIGHT@FPS.mp4, to look at.
// Each run is a process of its own, so its memory peak is its own. On a shared
// machine other work slows some runs down: --repeat prints every run, and the
// fastest one is the closest to what the machine can do. The
// pictures are a page of text and images scrolling 6 pixels per frame: every
// frame is new, as when a long document is scrolled on a full screen.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/mp4/av_video_writer.h"
#include "recorder/video_settings.h"

namespace {

struct Case {
  int width;
  int height;
  int fps;
};

constexpr int kScrollStep = 6;
constexpr int kScrollFrames = 120;  // then the page starts over
// The benchmark feeds the writer as fast as it takes pictures; a writer that
// takes none for this long is stuck, not slow.
constexpr std::chrono::seconds kPatience{10};

// A tall page: dark glyph-like marks in lines of text, with coloured pictures.
std::vector<uint8_t> page(int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4, 255);
  std::mt19937 random(7);
  for (int top = 0; top + 20 <= height; top += 22) {
    int x = 40 + static_cast<int>(random() % 40);
    const int end = width - 40 - static_cast<int>(random() % (width / 3));
    while (x + 8 < end) {
      const int word = 3 + static_cast<int>(random() % 8);
      for (int c = 0; c < word && x + 8 < end; ++c, x += 9) {
        const uint32_t glyph = random();
        for (int gy = 0; gy < 14; ++gy) {
          for (int gx = 0; gx < 7; ++gx) {
            if (!((glyph >> ((gy * 7 + gx) % 32)) & 1)) continue;
            uint8_t* px = &bytes[(static_cast<size_t>(top + 3 + gy) * width + x + gx) * 4];
            px[0] = px[1] = px[2] = 30;
          }
        }
      }
      x += 9;
    }
    if (random() % 9 == 0) {  // a picture beside the text
      const int left = width / 2 + static_cast<int>(random() % (width / 3));
      const int rows = std::min(200, height - top);
      for (int y = 0; y < rows; ++y) {
        for (int px = left; px < std::min(width, left + 300); ++px) {
          uint8_t* p = &bytes[(static_cast<size_t>(top + y) * width + px) * 4];
          p[0] = static_cast<uint8_t>(px * 3);
          p[1] = static_cast<uint8_t>(y * 2 + px);
          p[2] = static_cast<uint8_t>(255 - y);
        }
      }
    }
  }
  return bytes;
}

long kilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Pictures read from a file of raw BGRX pictures, mapped for the run.
struct PictureFile {
  const uint8_t* bytes = nullptr;
  size_t count = 0;
  std::shared_ptr<const void> mapping;
};

PictureFile mapPictures(const std::string& path, const Case& c) {
  const size_t pictureBytes = static_cast<size_t>(c.width) * c.height * 4;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat about {};
  if (fstat(fd, &about) != 0 || static_cast<size_t>(about.st_size) < pictureBytes) {
    close(fd);
    return {};
  }
  const size_t size = static_cast<size_t>(about.st_size) / pictureBytes * pictureBytes;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return {};
  // Read once, so that the writer's first pictures cost no more than the rest.
  volatile uint8_t sum = 0;
  for (size_t at = 0; at < size; at += 4096) sum = sum + static_cast<const uint8_t*>(mapped)[at];
  return {static_cast<const uint8_t*>(mapped), size / pictureBytes,
          std::shared_ptr<const void>(
              mapped, [size](const void* p) { munmap(const_cast<void*>(p), size); })};
}

int runCase(const Case& c, const vesk::H264Tuning& tuning, double seconds, const std::string& keep,
            bool still, const std::string& pictures) {
  PictureFile filePictures;
  std::vector<uint8_t> pageBytes;
  std::shared_ptr<const void> storage;
  if (!pictures.empty()) {
    filePictures = mapPictures(pictures, c);
    if (!filePictures.count) {
      std::printf("%s holds no %dx%d picture\n", pictures.c_str(), c.width, c.height);
      return 1;
    }
    storage = filePictures.mapping;
  } else {
    pageBytes = page(c.width, c.height + kScrollStep * kScrollFrames);
    storage = std::shared_ptr<const void>(pageBytes.data(), [](const void*) {});
  }
  const auto file =
      std::filesystem::temp_directory_path() / ("vesk-bench-" + std::to_string(getpid()) + ".mp4");
  std::filesystem::remove(file);

  vesk::AvVideoWriterFactory writers(tuning);
  auto writer = writers.create(file).value();
  const auto settings = vesk::recordingVideoSettings(c.fps, c.width, c.height);
  if (!writer->configure(settings)) {
    std::printf("%dx%d@%d: the encoder refused the settings\n", c.width, c.height, c.fps);
    return 1;
  }
  const long baselineKb = kilobytes("VmRSS:");
  if (!writer->startWriting()) {
    std::printf("%dx%d@%d: %s\n", c.width, c.height, c.fps, writer->error()->message.c_str());
    return 1;
  }

  const int64_t frames = static_cast<int64_t>(seconds * c.fps);
  const double cpuStart = cpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  std::shared_ptr<vesk::Picture> buffer;
  for (int64_t n = 0; n < frames; ++n) {
    if (still && buffer) {
      if (!writer->waitForRoom(kPatience) || !writer->append(buffer, n)) return 1;
      continue;
    }
    buffer = std::make_shared<vesk::Picture>();
    buffer->width = c.width;
    buffer->height = c.height;
    buffer->stride = c.width * 4;
    buffer->bytes = filePictures.count
                        ? filePictures.bytes +
                              static_cast<size_t>(n % static_cast<int64_t>(filePictures.count)) *
                                  buffer->stride * c.height
                        : pageBytes.data() +
                              static_cast<size_t>(n % kScrollFrames) * kScrollStep * buffer->stride;
    buffer->keepAlive = storage;
    if (!writer->waitForRoom(kPatience) || !writer->append(buffer, n)) {
      std::printf("%dx%d@%d: append %lld refused\n", c.width, c.height, c.fps,
                  static_cast<long long>(n));
      return 1;
    }
  }
  writer->markAsFinished();
  std::promise<void> done;
  writer->finishWriting([&done] { done.set_value(); });
  done.get_future().wait();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = cpuSeconds() - cpuStart;
  const long peakKb = kilobytes("VmHWM:");
  const auto size = std::filesystem::file_size(file);
  if (keep.empty()) {
    std::filesystem::remove(file);
  } else {
    const auto name = std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                      std::to_string(c.fps) + ".mp4";
    std::filesystem::rename(file, std::filesystem::path(keep) / name);
  }
  if (writer->status() != vesk::VideoWriterStatus::completed) {
    std::printf("%dx%d@%d: %s\n", c.width, c.height, c.fps, writer->error()->message.c_str());
    return 1;
  }

  const double videoSeconds = static_cast<double>(frames) / c.fps;
  std::printf(
      "%4dx%-4d @%3d  %-9s %7.3f Mbit/s set %7.3f got  %6.1f frames/s  %5.2fx real time  "
      "%5.2f CPU s per video s  peak %5ld MB (writer %5ld MB)\n",
      c.width, c.height, c.fps,
      tuning.preset.empty() ? vesk::x264PresetFor(int64_t{c.width} * c.height * c.fps)
                            : tuning.preset.c_str(),
      settings.averageBitRate / 1e6, size * 8 / videoSeconds / 1e6, frames / wall,
      videoSeconds / wall, cpu / videoSeconds, peakKb / 1024, (peakKb - baselineKb) / 1024);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::H264Tuning tuning;
  double seconds = 10;
  int repeat = 1;
  std::string keep;
  std::string pictures;
  bool still = false;
  std::vector<Case> cases = {
      {1920, 1080, 30}, {1920, 1080, 60}, {3840, 2160, 30}, {3840, 2160, 60}};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--still") {
      still = true;
      continue;
    }
    if (i + 1 >= argc) break;
    ++i;
    const std::string value = argv[i];
    if (option == "--preset")
      tuning.preset = value;
    else if (option == "--threads")
      tuning.threads = std::stoi(value);
    else if (option == "--x264")
      tuning.x264Params = value;
    else if (option == "--seconds")
      seconds = std::stod(value);
    else if (option == "--repeat")
      repeat = std::stoi(value);
    else if (option == "--keep")
      keep = value;
    else if (option == "--pictures")
      pictures = value;
    else if (option == "--only") {
      Case only{};
      std::sscanf(value.c_str(), "%dx%d@%d", &only.width, &only.height, &only.fps);
      cases = {only};
    }
  }
  std::printf(
      "preset %s, x264 threads %d (0 = auto), x264 \"%s\"%s, %g s "
      "per case, %u cores, load %s",
      tuning.preset.empty() ? "by pixel rate" : tuning.preset.c_str(), tuning.threads,
      tuning.x264Params.c_str(), still ? ", still picture" : "", seconds,
      std::thread::hardware_concurrency(), [] {
        static char load[64] = "?\n";
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
          if (!std::fgets(load, sizeof load, f)) load[0] = 0;
          std::fclose(f);
        }
        return load;
      }());
  std::fflush(stdout);
  int failures = 0;
  for (int run = 0; run < repeat; ++run) {
    for (const auto& c : cases) {
      const pid_t child = fork();
      if (child == 0) _exit(runCase(c, tuning, seconds, keep, still, pictures));
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
