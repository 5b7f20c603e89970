// What a repeated slot costs at 1920x1080: x264 encoding the same picture
// again, against the splicer writing a skip frame in its place, and what
// renumbering x264's frames between skip frames adds.
//
// bench_h264_splicer [--frames N]
//
// x264's figure is CPU time of the whole process (its threads included); the
// splicer's are per call, on this thread.

#include "video/h264/h264_splicer.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/libav/av_handles.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The writer's x264 settings, keyframes left to the caller.
vesk::CodecContextPtr openEncoder() {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return nullptr;
  vesk::CodecContextPtr context(avcodec_alloc_context3(codec));
  context->width = kWidth;
  context->height = kHeight;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, kFps};
  context->framerate = AVRational{kFps, 1};
  context->bit_rate = 12'000'000;
  context->max_b_frames = 0;
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  vesk::Dictionary options;
  options.set("preset", "ultrafast");
  options.set("profile", "high");
  options.set("x264-params",
              "8x8dct=1:cabac=1:sync-lookahead=0:sliced-threads=1:keyint=infinite:scenecut=0:"
              "force-cfr=1");
  if (avcodec_open2(context.get(), codec, options.get()) < 0) return nullptr;
  return context;
}

// A busy picture that moves with `step`: every frame is new to x264.
void paint(AVFrame& frame, int step) {
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = frame.data[0] + y * frame.linesize[0];
    for (int x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>((x + step * 6) ^ (y * 3));
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < kHeight / 2; ++y) {
      std::memset(frame.data[plane] + y * frame.linesize[plane], 96 + plane * 20 + step % 16,
                  kWidth / 2);
    }
  }
}

std::vector<Bytes> encode(AVCodecContext& encoder, AVFrame& frame, int64_t pts) {
  frame.pts = pts;
  std::vector<Bytes> packets;
  if (avcodec_send_frame(&encoder, &frame) < 0) return packets;
  vesk::PacketPtr packet(av_packet_alloc());
  while (avcodec_receive_packet(&encoder, packet.get()) == 0) {
    packets.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
  }
  return packets;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 120;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--frames") frames = std::atoi(argv[i + 1]);
  }
  av_log_set_level(AV_LOG_ERROR);
  auto encoder = openEncoder();
  vesk::FramePtr frame(av_frame_alloc());
  frame->width = kWidth;
  frame->height = kHeight;
  frame->format = AV_PIX_FMT_YUV420P;
  if (!encoder || av_frame_get_buffer(frame.get(), 0) < 0) {
    std::fprintf(stderr, "Cannot open libx264\n");
    return 1;
  }
  auto splicer = vesk::H264Splicer::fromParameterSets(
      Bytes(encoder->extradata, encoder->extradata + encoder->extradata_size));
  if (!splicer.ok() || !splicer->canSplice()) {
    std::fprintf(
        stderr, "Cannot splice: %s\n",
        splicer.ok() ? splicer->whyNotSpliceable().c_str() : splicer.error().message.c_str());
    return 1;
  }

  // Changing pictures, each followed by a skip frame, so every x264 frame
  // needs its number rewritten.
  int64_t pts = 0;
  double renumberSeconds = 0;
  double warmSeconds = 0;
  size_t renumberedBytes = 0;
  for (int i = 0; i < frames; ++i) {
    paint(*frame, i);
    for (const Bytes& packet : encode(*encoder, *frame, pts++)) {
      const auto start = std::chrono::steady_clock::now();
      auto renumbered = splicer->renumber(packet);
      renumberSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Again, with the packet in this core's cache (x264 wrote it on
      // another); the frames these count are never decoded.
      const auto again = std::chrono::steady_clock::now();
      for (int k = 0; k < 10; ++k) (void)splicer->renumber(packet);
      warmSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count() / 10;
      if (!renumbered.ok()) {
        std::fprintf(stderr, "%s\n", renumbered.error().message.c_str());
        return 1;
      }
      renumberedBytes += packet.size();
    }
    if (!splicer->skipFrame().ok()) return 1;
    ++pts;
  }

  // The same picture again and again, through x264.
  const double encodeStart = cpuSeconds();
  for (int i = 0; i < frames; ++i) encode(*encoder, *frame, pts++);
  const double encodeCpu = (cpuSeconds() - encodeStart) / frames;

  // And through the splicer.
  const int skips = frames * 1000;
  size_t skipBytes = 0;
  const double skipStart = cpuSeconds();
  const auto skipWall = std::chrono::steady_clock::now();
  for (int i = 0; i < skips; ++i) skipBytes = splicer->skipFrame().value().size();
  const double skipCpu = (cpuSeconds() - skipStart) / skips;
  const double skipWallEach =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - skipWall).count() / skips;

  std::printf("%dx%d, x264 ultrafast High, %d frames\n", kWidth, kHeight, frames);
  std::printf("repeated picture through x264:  %8.3f ms CPU per frame = %.3f CPU s/s at %d fps\n",
              encodeCpu * 1e3, encodeCpu * kFps, kFps);
  std::printf("skip frame from the splicer:    %8.3f us CPU per frame (%.3f us wall), %zu bytes\n",
              skipCpu * 1e6, skipWallEach * 1e6, skipBytes);
  std::printf("renumbering x264's frames:      %8.3f us per frame (%.3f us warm), %.0f kB each\n",
              renumberSeconds / frames * 1e6, warmSeconds / frames * 1e6,
              static_cast<double>(renumberedBytes) / frames / 1e3);
  return 0;
}
