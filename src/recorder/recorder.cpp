#include "recorder/recorder.h"

#include <cmath>
#include <utility>

#include "platform/file_system.h"
#include "recorder/video_settings.h"

namespace vesk {
namespace {

constexpr int kReadinessAttempts = 500;
constexpr std::chrono::microseconds kReadinessPause{2000};

// The picture of a sample buffer: its pixel buffer when the capture marked it
// as a complete new picture, else nothing.
PixelBufferRef completePicture(const SampleBuffer& sampleBuffer) {
  if (sampleBuffer.status != FrameStatus::complete) return nullptr;
  return sampleBuffer.pixelBuffer;
}

}  // namespace

Result<std::unique_ptr<Recorder>> Recorder::create(int64_t fps, std::filesystem::path outDir,
                                                   Point origin, Size sizePts, int64_t pxW,
                                                   int64_t pxH, nlohmann::json captureInfo,
                                                   VideoWriterFactory& writers,
                                                   RecorderHooks hooks) {
  if (auto failure = createDirectories(outDir)) return *failure;

  const auto file = outDir / kRecordingFileName;
  // A missing file is the usual case; any other leftover surfaces when the
  // writer refuses to replace it.
  (void)removeItem(file);

  auto writer = writers.create(file);
  if (!writer.ok()) return writer.error();

  const auto settings = recordingVideoSettings(fps, pxW, pxH);
  if (!writer.value()->canAddInput(settings)) {
    return veskError(kEncoderRefusedSettings, "The video encoder refused these settings.");
  }
  writer.value()->addInput(settings);

  return std::unique_ptr<Recorder>(new Recorder(fps, std::move(outDir), origin, sizePts, pxW, pxH,
                                                std::move(captureInfo), std::move(writer).value(),
                                                std::move(hooks)));
}

Recorder::Recorder(int64_t fps, std::filesystem::path outDir, Point origin, Size sizePts,
                   int64_t pxW, int64_t pxH, nlohmann::json captureInfo,
                   std::unique_ptr<VideoWriter> writer, RecorderHooks hooks)
    : fps(fps),
      outDir(std::move(outDir)),
      origin(origin),
      sizePts(sizePts),
      pxW(pxW),
      pxH(pxH),
      captureInfo(std::move(captureInfo)),
      writer(std::move(writer)),
      hooks_(std::move(hooks)),
      frameQueue("com.vesk.capture.frames"),
      pollQueue("com.vesk.capture.input") {}

void Recorder::streamDidOutputSampleBuffer(const SampleBuffer& sampleBuffer,
                                           StreamOutputType type) {
  if (type != StreamOutputType::screen || !sampleBuffer.valid) return;
  if (stopped) return;
  const double t = sampleBuffer.presentationTime;
  if (!std::isfinite(t)) return;
  const PixelBufferRef picture = completePicture(sampleBuffer);

  if (!t0) {
    if (!picture) return;
    t0 = t;
    writer->startSessionAtZero();
    append(picture, 0);
    lastBuffer = picture;
    nextIndex = 1;
    sourceFrames = 1;
    hooks_.emitEvent({{"event", "started"}, {"width", pxW}, {"height", pxH}, {"fps", fps}});
    return;
  }

  // std::llround takes halves away from zero: 2.5 is slot 3.
  const int64_t idx = std::llround(static_cast<double>(fps) * (t - *t0));
  // Slots up to idx − 1 repeat the previous picture, also for a buffer without one.
  while (nextIndex < idx) {
    append(lastBuffer, nextIndex);
    ++nextIndex;
  }
  if (!picture) return;
  ++sourceFrames;
  if (idx >= nextIndex) {
    append(picture, idx);
    nextIndex = idx + 1;
  }
  // A picture too late for its slot is still the newest one for later gaps.
  lastBuffer = picture;
}

void Recorder::streamDidStopWithError(const Error& error) {
  if (onStreamError) onStreamError(error);
}

void Recorder::append(const PixelBufferRef& buffer, int64_t index) {
  if (!writer->isReadyForMoreMediaData()) {
    for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
      if (writer->status() != VideoWriterStatus::writing) break;
      hooks_.sleep(kReadinessPause);
      if (writer->isReadyForMoreMediaData()) break;
    }
  }
  if (writer->isReadyForMoreMediaData() &&
      writer->append(buffer, index, static_cast<int32_t>(fps))) {
    return;
  }
  // A refused slot is lost, never retried: pacing goes on with the next one.
  ++dropped;
}

}  // namespace vesk
