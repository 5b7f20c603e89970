#include "platform/mp4/h264_encoder.h"

#include <string>

#include "platform/libav/av_error.h"

namespace vesk {
namespace {

// Whether x264's threads share the slices of every frame, rather than take a
// frame each, for pictures of this many pixels.
bool x264SlicesFrames(int64_t pixelsPerPicture) {
  // A thread per frame codes each frame as one slice, predicting across the
  // whole picture, where sliced threads cut it into a slice per thread. At
  // the same pictures and bit rate (bench/quality, 1920x1080 60 fps,
  // ultrafast) frame threads gave +0.6 dB PSNR on a scrolling terminal, +0.9
  // on a dragged window, +0.7 on a video region, for about the same CPU per
  // frame (-14 % to +5 %). But each thread holds a frame of its own in
  // memory and in flight (x264 alone: 63 MB instead of 40 MB at 1920x1080,
  // 206 MB instead of 125 MB at 3840x2160), so above 2560x1440 the threads
  // share each frame's slices.
  return pixelsPerPicture > int64_t{2560} * 1440;
}

}  // namespace

const char* x264PresetFor(int64_t pixelsPerSecond) {
  // Measured on two loaded cores with a scrolling page (bench/video_writer.cpp,
  // 8x8dct and CABAC on, sliced threads): faster does 1920x1080 at 30 fps
  // 1.6-1.7x real time at 0.9 CPU s per video s. At 1920x1080 60 fps
  // veryfast manages only 0.9x (1.0-1.1 CPU s/s) and superfast 0.9-1.0x
  // (0.9 CPU s/s), while ultrafast does 1.6-2.3x at 0.63-0.70 CPU s/s; at
  // 3840x2160 30 fps only ultrafast keeps up (1.0-1.2x). What faster buys at
  // 1920x1080 30 fps, same pictures and bit rate (bench/quality, without
  // adaptive quantisation): +4.3 dB PSNR on a scrolling terminal, +3.5 on a
  // text page, +1.4 on a dragged window, the same on a video region, for
  // 2.2-2.9x ultrafast's CPU per frame.
  if (pixelsPerSecond <= int64_t{1920} * 1080 * 30) return "faster";
  return kFastestPreset;
}

Result<std::unique_ptr<H264Encoder>> H264Encoder::open(const VideoSettings& settings,
                                                       const H264Tuning& tuning) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return avError(AVERROR_ENCODER_NOT_FOUND, "Cannot find the H.264 encoder");

  const int fps = static_cast<int>(settings.fps);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  PacketPtr packet(av_packet_alloc());
  if (!context || !packet) return avError(AVERROR(ENOMEM), "Cannot open the H.264 encoder");

  context->width = static_cast<int>(settings.width);
  context->height = static_cast<int>(settings.height);
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick per frame slot: every frame lasts exactly 1 / fps.
  context->time_base = AVRational{1, fps};
  context->framerate = AVRational{fps, 1};
  context->bit_rate = settings.averageBitRate;
  context->gop_size = static_cast<int>(settings.keyFrameInterval);
  // No B-frames: a repeated slot may then stand in for the frame before it.
  context->max_b_frames = 0;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->colorspace = AVCOL_SPC_BT709;
  context->color_range = AVCOL_RANGE_MPEG;
  context->chroma_sample_location = AVCHROMA_LOC_CENTER;
  // MPEG-4 keeps the parameter sets in the track header, not in the stream.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  context->thread_count = tuning.threads;

  Dictionary options;
  const int64_t pixelsPerSecond = settings.width * settings.height * fps;
  const std::string preset = tuning.preset.empty() ? x264PresetFor(pixelsPerSecond) : tuning.preset;
  options.set("preset", preset.c_str());
  options.set("profile", "high");
  // Key frames are placed by slot (H264Track marks them), not by x264's own count of the
  // frames it was given: a slot may reach the file without passing x264.
  options.set("forced-idr", "1");
  // The fastest presets turn 8x8 transforms and CABAC off, which makes x264
  // write Constrained Baseline whatever profile was asked for: the 8x8
  // transform alone makes the stream High. Where the fastest preset is
  // needed, the entropy coder stays CAVLC, which costs a fifth less CPU
  // than CABAC at 1920x1080 60 fps (0.32 instead of 0.41 CPU s per video s,
  // bench/video_writer.cpp) for a slightly larger picture error at the same
  // bit rate; the slower presets keep CABAC. How x264's threads share the
  // work: see x264SlicesFrames. x264 gets each frame's slot as its time
  // (variable frame rate input): a frame whose picture the next slots repeat
  // lasts until the next frame x264 gets, and x264's average bit rate budgets
  // bits by that time. Told the frames come at a constant rate instead, it
  // would budget one slot's bits for each frame it sees, and as the repeats
  // never reach it (h264_splicer.h) a mostly still screen got a fraction of
  // the rate asked for (a quarter when one slot in four is new). It holds
  // each frame until the next one tells that time, and one more frame per
  // frame thread, no lookahead; the writer puts its copies after the frames
  // held.
  // One reference frame: the copies spliced in for repeated slots may then
  // stand in for the frame x264 refers to; with two, x264's next frame could
  // refer past a copy to a frame the decoder no longer holds. It also costs
  // less (1920x1080 30 fps, faster: 0.68 instead of 0.79 CPU s per video s).
  // No quantiser below 12: in High profile with CAVLC, lower ones give frames
  // of flat, sharp-edged content (black and white macroblocks) level codes
  // that openh264, which GStreamer and some applications decode with, refuses
  // (found failing at 11 and every QP below, passing from 12 on). Content
  // that would get a lower QP is flat enough to look the same at 12.
  // No adaptive quantisation (ultrafast has none anyway): it moves bits from
  // busy blocks to flat ones, which on a screen takes them from the edges of
  // text and windows. faster without it, at 1920x1080 30 fps and the same
  // bit rate (bench/quality): +0.9 dB PSNR on a scrolling terminal, +0.7 on a
  // text page, +2.1 on a dragged window, +3.6 on a video region.
  std::string params = std::string("8x8dct=1:cabac=") + (preset == kFastestPreset ? "0" : "1") +
                       ":ref=1:sync-lookahead=0:force-cfr=0:rc-lookahead=0:sliced-threads=" +
                       (x264SlicesFrames(settings.width * settings.height) ? "1" : "0") +
                       ":aq-mode=0:qpmin=" + std::to_string(kMinQuantiser);
  if (!tuning.x264Params.empty()) params += ":" + tuning.x264Params;
  options.set("x264-params", params.c_str());

  if (int code = avcodec_open2(context.get(), codec, options.get()); code < 0) {
    return avError(code, "Cannot open the H.264 encoder");
  }
  return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(context), std::move(packet)));
}

H264Encoder::H264Encoder(CodecContextPtr context, PacketPtr packet)
    : context_(std::move(context)), packet_(std::move(packet)) {}

Status H264Encoder::encode(const AVFrame* frame, const std::function<Status(AVPacket&)>& sink) {
  if (int code = avcodec_send_frame(context_.get(), frame); code < 0) {
    return avError(code, "Cannot encode the video");
  }
  for (;;) {
    int code = avcodec_receive_packet(context_.get(), packet_.get());
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return std::nullopt;
    if (code < 0) return avError(code, "Cannot encode the video");
    // Each frame fills one slot; the muxer needs this for the last one.
    if (packet_->duration <= 0) packet_->duration = 1;
    Status written = sink(*packet_);
    av_packet_unref(packet_.get());
    if (written) return written;
  }
}

}  // namespace vesk
