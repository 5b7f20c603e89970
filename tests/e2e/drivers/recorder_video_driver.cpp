// Feeds synthetic pictures through a real Recorder and its H.264 writer, then
// finishes the file the way the owning task does, for the end-to-end tests.
//
// recorder_video_driver OUT_DIR FPS WIDTH HEIGHT SLOTS [--preset NAME]
//                       [--file-size-limit BYTES] [--cancel]
//
// --preset forces an x264 preset instead of the one for the pixel rate;
// --file-size-limit makes writes beyond BYTES fail, the way a full disk does;
// --cancel cancels the writer instead of finishing it.
//
// Picture n shows, on its left half, the flat colour R 200 G 60 B 30 and, on
// its right half, a white bar 16 pixels wide at x = WIDTH/2 + (4n mod (WIDTH/2
// − 16)) on dark grey. Every slot gets its own picture at the slot's exact
// time, except slots n with n % 10 == 5, which the recorder fills by repeating
// picture n − 1. Prints the "started" event, then one "finished" line.

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/mp4/av_video_writer.h"
#include "protocol/output.h"
#include "recorder/recorder.h"

namespace {

vesk::PictureRef picture(int width, int height, int64_t n) {
  const int stride = width * 4 + 64;  // padded rows, as shared-memory images may have
  auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(stride) * height);
  const int half = width / 2;
  const int bar = half + static_cast<int>((4 * n) % (half - 16));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels->data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      uint8_t* px = row + 4 * x;
      if (x < half) {
        px[0] = 30, px[1] = 60, px[2] = 200;  // B, G, R
      } else if (x >= bar && x < bar + 16) {
        px[0] = px[1] = px[2] = 235;
      } else {
        px[0] = px[1] = px[2] = 40;
      }
      px[3] = 0;  // padding, as X11 delivers it
    }
  }
  auto buffer = std::make_shared<vesk::Picture>();
  buffer->width = width;
  buffer->height = height;
  buffer->stride = stride;
  buffer->bytes = pixels->data();
  buffer->keepAlive = pixels;
  return buffer;
}

const char* statusName(vesk::VideoWriterStatus status) {
  switch (status) {
    case vesk::VideoWriterStatus::idle:
      return "idle";
    case vesk::VideoWriterStatus::writing:
      return "writing";
    case vesk::VideoWriterStatus::completed:
      return "completed";
    case vesk::VideoWriterStatus::failed:
      return "failed";
    case vesk::VideoWriterStatus::cancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    vesk::fail("usage",
               "recorder_video_driver OUT_DIR FPS WIDTH HEIGHT SLOTS [--preset NAME] "
               "[--file-size-limit BYTES] [--cancel]");
  }
  const int64_t fps = std::atoll(argv[2]);
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  const int64_t slots = std::atoll(argv[5]);
  bool cancel = false;
  vesk::H264Tuning tuning;
  for (int i = 6; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--cancel") {
      cancel = true;
    } else if (option == "--preset" && i + 1 < argc) {
      tuning.preset = argv[++i];
    } else if (option == "--file-size-limit" && i + 1 < argc) {
      std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
      const rlim_t limit = std::strtoull(argv[++i], nullptr, 10);
      const rlimit fileSize{limit, limit};
      setrlimit(RLIMIT_FSIZE, &fileSize);
    }
  }

  vesk::AvVideoWriterFactory writers(tuning);
  auto made = vesk::Recorder::create(fps, argv[1], {0, 0}, {double(width), double(height)}, width,
                                     height, nlohmann::json::object(), writers);
  if (!made.ok()) vesk::fail("write", "Could not prepare the recording. " + made.error().message);
  auto recorder = std::move(made).value();
  if (!recorder->writer->startWriting()) {
    vesk::fail("start", "The recording could not start. " + recorder->writer->error()->message);
  }

  const double t0 = vesk::hostSeconds();
  for (int64_t n = 0; n < slots; ++n) {
    if (n % 10 == 5 && n != slots - 1) continue;
    vesk::ScreenUpdate update;
    update.time = t0 + static_cast<double>(n) / static_cast<double>(fps);
    update.picture = picture(width, height, n);
    recorder->frameQueue.async([&recorder, update] { recorder->receive(update); });
  }
  // Nothing reaches the writer after this block: now it can be finished.
  vesk::Recorder::FrameCounts counts;
  recorder->frameQueue.sync([&recorder, &counts] {
    recorder->stopFrameIntake();
    counts = recorder->frameCounts();
  });

  if (cancel) {
    recorder->writer->cancelWriting();
  } else {
    recorder->writer->markAsFinished();
    std::promise<void> finished;
    recorder->writer->finishWriting([&finished] { finished.set_value(); });
    finished.get_future().wait();
  }

  const auto error = recorder->writer->error();
  vesk::emit(
      {{"event", "finished"},
       {"status", statusName(recorder->writer->status())},
       {"error", error ? error->message : ""},
       {"nextIndex", counts.frames},
       {"sourceFrames", counts.sourceFrames},
       {"dropped", counts.dropped},
       {"fileExists", std::filesystem::exists(recorder->outDir / vesk::kRecordingFileName)}});
  vesk::exitProcess(0);
}
