/*
 * Drives libx264 and libavcodec in memory and reads MP4 files back, so that tests can compare
 * streams picture by picture. Pictures computed from an id go through the encoder one at a time,
 * and the Annex B packets that come out, or samples read from a file, go to a strict decoder
 * together with their extradata. What the decoder thinks of them is gathered from its return
 * codes, from flags on the frames and from its log text, which is caught through a process-wide
 * callback. The slice types and frame numbers come from that log alone.
 */
#include "h264_harness.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <regex>

#include "video/h264/h264_nal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

namespace vesk::test {

namespace {

// libav logs through one process-wide callback: while a capture lives, the
// lines go to it instead of stderr.
class LogCapture {
 public:
  // Captures must not overlap: the callback and active_ are process-wide, so a second capture
  // would take the first one's lines, and whichever ended first would switch off both.
  LogCapture() {
    std::lock_guard lock(mutex_);
    active_ = this;
    av_log_set_callback(&LogCapture::callback);
  }
  ~LogCapture() {
    std::lock_guard lock(mutex_);
    av_log_set_callback(av_log_default_callback);
    // A libav thread may already be inside the callback, waiting for the lock. It then finds null
    // here and drops its line instead of writing to a dead object.
    active_ = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static void callback(void* source, int level, const char* format, va_list arguments) {
    char line[1024];
    int printPrefix = 1;
    // Formatting needs no shared state, so it stays outside the lock. Text beyond the buffer is
    // cut off.
    av_log_format_line2(source, level, format, arguments, line, sizeof line, &printPrefix);
    std::lock_guard lock(mutex_);
    if (active_) active_->lines_.emplace_back(level, line);
  }

  static inline std::mutex mutex_;
  static inline LogCapture* active_ = nullptr;
  std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace

CodecContextPtr openTestEncoder(const EncoderShape& shape) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return nullptr;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  context->width = shape.width;
  context->height = shape.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, 30};
  context->framerate = AVRational{30, 1};
  context->bit_rate = 400'000;
  context->max_b_frames = 0;
  // Puts the parameter sets into the context's extradata, where extradataOf finds them, instead of
  // in front of each keyframe.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  context->thread_count = shape.threads;
  Dictionary options;
  options.set("preset", "ultrafast");
  options.set("profile", "high");
  options.set("forced-idr", "1");
  // force-cfr: x264 otherwise holds every frame back until the next arrives.
  std::string params =
      "8x8dct=1:cabac=1:sync-lookahead=0:sliced-threads=1:keyint=infinite:scenecut=0:"
      "force-cfr=1";
  // The shape's parameters come last because the later of two equal keys wins: "keyint=10"
  // replaces the keyint=infinite above.
  if (!shape.x264Params.empty()) params += ":" + shape.x264Params;
  options.set("x264-params", params.c_str());
  LogCapture quiet;  // x264 introduces itself at length
  if (avcodec_open2(context.get(), codec, options.get()) < 0) return nullptr;
  return context;
}

FramePtr testPicture(int width, int height, int id) {
  FramePtr frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = AV_PIX_FMT_YUV420P;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  // The block's corner moves with the id: at 320x240, id 3 puts it at 111 % 272 = 111 and 69 % 192
  // = 69. The lower bound of 1 avoids a zero or negative divisor for pictures of 48 pixels or
  // less, whose block then starts at 0.
  const int blockX = (id * 37) % std::max(1, width - 48);
  const int blockY = (id * 23) % std::max(1, height - 48);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      const bool inBlock = x >= blockX && x < blockX + 48 && y >= blockY && y < blockY + 48;
      row[x] = static_cast<uint8_t>(inBlock ? ((x ^ y) * 7 + id * 13) : (x * 2 + y + id * 29));
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < (height + 1) / 2; ++y) {
      uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
      for (int x = 0; x < (width + 1) / 2; ++x) {
        // The two chroma planes get different slopes and shifts: for id 1 at x = 8, y = 0 the
        // first holds 128 + 2 + 17 = 147 and the second 128 + 0 + 34 = 162. Larger sums wrap at
        // 256.
        row[x] = static_cast<uint8_t>(128 + (plane == 1 ? x - y : y) / 4 + id * 17 * plane);
      }
    }
  }
  return frame;
}

std::vector<Bytes> encodePicture(AVCodecContext& encoder, AVFrame& picture, int64_t pts,
                                 bool keyframe) {
  picture.pts = pts;
  picture.pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  std::vector<Bytes> packets;
  // An empty result means either a refused picture or one the encoder is still holding. Nothing is
  // flushed here, so a delaying encoder may also hand out an earlier picture's packet.
  if (avcodec_send_frame(&encoder, &picture) < 0) return packets;
  PacketPtr packet(av_packet_alloc());
  while (avcodec_receive_packet(&encoder, packet.get()) == 0) {
    packets.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
  }
  return packets;
}

DecodeReport decodeAll(const Bytes& extradata, const std::vector<Bytes>& packets) {
  DecodeReport report;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  // The context frees its extradata with libav's own allocator, so the copy must come from there.
  // The zeroed padding is there because libav's bit readers may read past the end.
  context->extradata =
      static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(context->extradata, extradata.data(), extradata.size());
  context->extradata_size = static_cast<int>(extradata.size());
  context->thread_count = 1;
  context->err_recognition =
      AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;
  // Makes the H.264 decoder log a line for each slice header, which the regular expression below
  // depends on. A custom callback gets these lines whatever the log level, since libav's level
  // filter sits in its default callback.
  context->debug = FF_DEBUG_PICT_INFO;

  // Starts before the decoder is opened so that complaints about the extradata are caught too.
  LogCapture log;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    report.problems.push_back("the decoder refused the extradata");
    return report;
  }
  PacketPtr packet(av_packet_alloc());
  const auto receive = [&] {
    for (;;) {
      FramePtr frame(av_frame_alloc());
      if (avcodec_receive_frame(context.get(), frame.get()) < 0) return;
      if (frame->flags & AV_FRAME_FLAG_CORRUPT || frame->decode_error_flags) {
        report.problems.push_back("a frame came out damaged");
      }
      // A damaged frame is kept as well, so that the frames still line up with the packets' slots.
      report.frames.push_back(std::move(frame));
    }
  };
  for (const Bytes& bytes : packets) {
    av_new_packet(packet.get(), static_cast<int>(bytes.size()));
    std::memcpy(packet->data, bytes.data(), bytes.size());
    if (avcodec_send_packet(context.get(), packet.get()) < 0) {
      report.problems.push_back("the decoder refused a packet");
    }
    av_packet_unref(packet.get());
    receive();
  }
  // A null packet tells the decoder that the input has ended, and the last receive collects the
  // frames it still held.
  avcodec_send_packet(context.get(), nullptr);
  receive();

  // From "slice:1 F mb:0 P frame:3 " this takes the type P and the frame number 3.
  static const std::regex sliceInfo(R"(slice:\d+ \S+ mb:\d+ (\w)[^:]* frame:(\d+) )");
  for (const auto& [level, line] : log.lines()) {
    std::smatch match;
    if (std::regex_search(line, match, sliceInfo)) {
      report.sliceTypes.push_back(match[1].str()[0]);
      report.sliceFrameNums.push_back(std::stoi(match[2].str()));
    } else if (level <= AV_LOG_WARNING || line.find("Frame num gap") != std::string::npos) {
      report.problems.push_back(line);
    }
  }
  return report;
}

bool holdsIdrPicture(const Bytes& packet) {
  for (const NalUnitPlace& place : findNalUnits(packet)) {
    // An empty unit has no header byte to read, so its length is tested first.
    if (place.end > place.begin && nalType(packet[place.begin]) == kNalIdrSlice) return true;
  }
  return false;
}

bool samePixels(const AVFrame& a, const AVFrame& b) {
  if (a.width != b.width || a.height != b.height || a.format != b.format) return false;
  for (int plane = 0; plane < 3; ++plane) {
    // Expects 8-bit 4:2:0 planes, with chroma sizes rounded up for odd dimensions. Rows are
    // compared one by one over their visible bytes, because line sizes and padding may differ
    // between equal pictures.
    const int rows = plane == 0 ? a.height : (a.height + 1) / 2;
    const int bytes = plane == 0 ? a.width : (a.width + 1) / 2;
    for (int y = 0; y < rows; ++y) {
      if (std::memcmp(a.data[plane] + y * a.linesize[plane], b.data[plane] + y * b.linesize[plane],
                      bytes) != 0) {
        return false;
      }
    }
  }
  return true;
}

Bytes extradataOf(const AVCodecContext& encoder) {
  return Bytes(encoder.extradata, encoder.extradata + encoder.extradata_size);
}

namespace {

struct InputContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

}  // namespace

Result<Mp4Video> readMp4(const std::filesystem::path& file) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) {
    // No cleanup is needed here: avformat_open_input frees the context itself when it fails.
    return Error{"the demuxer cannot open " + file.string()};
  }
  InputContextPtr input(raw);
  if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_id != AV_CODEC_ID_H264) {
    return Error{file.string() + " does not hold exactly one H.264 stream"};
  }
  const AVStream& stream = *input->streams[0];
  Mp4Video video;
  video.avcC.assign(stream.codecpar->extradata,
                    stream.codecpar->extradata + stream.codecpar->extradata_size);
  video.timeBase = stream.time_base;
  video.frameCount = stream.nb_frames;
  video.duration = stream.duration;
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    video.samples.push_back(Mp4Sample{Bytes(packet->data, packet->data + packet->size), packet->pts,
                                      packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(packet.get());
  }
  return video;
}

Result<AvcCParameterSets> parseAvcC(const Bytes& record) {
  // Seven bytes are the least possible: five fixed ones, then one count byte for each of the two
  // lists.
  if (record.size() < 7 || record[0] != 1) return Error{"not an avcC record"};
  AvcCParameterSets sets;
  size_t at = 5;
  for (auto* list : {&sets.sequences, &sets.pictures}) {
    if (at >= record.size()) return Error{"an avcC record cut short"};
    // The sequence count shares its byte with three reserved bits, so 0xe1 means one set; the
    // picture count uses its whole byte.
    const int count = list == &sets.sequences ? record[at] & 0x1f : record[at];
    ++at;
    for (int i = 0; i < count; ++i) {
      if (at + 2 > record.size()) return Error{"an avcC record cut short"};
      // The length is big-endian: 0x01 0x02 gives 258. Both it and the unit are checked against
      // the record's end before they are read.
      const size_t size = size_t{record[at]} << 8 | record[at + 1];
      at += 2;
      if (at + size > record.size()) return Error{"an avcC record cut short"};
      list->emplace_back(record.begin() + at, record.begin() + at + size);
      at += size;
    }
  }
  return sets;
}

}  // namespace vesk::test
