// A spliced stream in an MP4 file: the muxer keeps both picture parameter
// sets in the track header, and the file decodes, slot for slot, to what the
// stream decodes to in memory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "h264_harness.h"
#include "video/h264/h264_nal.h"
#include "video/h264/h264_splicer.h"

namespace vesk {
namespace {

using test::Bytes;

// Writes one packet per slot at 30 fps, as the writer's muxer would.
void writeMp4(const std::filesystem::path& file, const AVCodecContext& encoder,
              const Bytes& extradata, const std::vector<Bytes>& packets) {
  // A failed assertion only returns from this function, so the caller has to check for fatal
  // failures itself.
  AVFormatContext* raw = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "mp4", file.c_str()), 0);
  OutputContextPtr output(raw);
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  ASSERT_TRUE(stream);
  ASSERT_GE(avcodec_parameters_from_context(stream->codecpar, &encoder), 0);
  // The parameters copied from the encoder hold only x264's own sets. They are freed and replaced
  // by the given extradata before the header is written, since the muxer builds the track's avcC
  // record from it.
  av_freep(&stream->codecpar->extradata);
  stream->codecpar->extradata =
      static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(stream->codecpar->extradata, extradata.data(), extradata.size());
  stream->codecpar->extradata_size = static_cast<int>(extradata.size());
  stream->time_base = AVRational{1, 30};
  ASSERT_GE(avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(output.get(), nullptr), 0);
  PacketPtr packet(av_packet_alloc());
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_GE(av_new_packet(packet.get(), static_cast<int>(packets[i].size())), 0);
    std::memcpy(packet->data, packets[i].data(), packets[i].size());
    // The slot index serves as both times because no picture is reordered: slot 4 is decoded and
    // shown at 4/30 s.
    packet->pts = packet->dts = static_cast<int64_t>(i);
    packet->duration = 1;
    if (test::holdsIdrPicture(packets[i])) packet->flags |= AV_PKT_FLAG_KEY;
    // Writing the header may have changed the stream's time base, so slot counts are converted to
    // whatever the muxer settled on.
    av_packet_rescale_ts(packet.get(), AVRational{1, 30}, stream->time_base);
    ASSERT_GE(av_write_frame(output.get(), packet.get()), 0);
    av_packet_unref(packet.get());
  }
  ASSERT_GE(av_write_trailer(output.get()), 0);
}

TEST(SplicedMp4Test, KeepsBothPictureParameterSetsAndDecodesEverySlot) {
  // A changing picture, then a still stretch, then a forced keyframe and more stillness.
  const std::vector<std::pair<int, bool>> slots = {{0, false}, {1, false}, {1, false}, {1, false},
                                                   {2, false}, {2, false}, {2, true},  {2, false},
                                                   {3, false}, {3, false}};
  auto encoder = test::openTestEncoder({200, 120, 2, ""});
  ASSERT_TRUE(encoder);
  const Bytes extradata = test::extradataOf(*encoder);
  auto splicer = H264Splicer::fromParameterSets(extradata);
  ASSERT_TRUE(splicer.ok());
  ASSERT_TRUE(splicer->canSplice());
  Bytes splicedExtradata = extradata;
  const Bytes& ours = splicer->extraParameterSet();
  splicedExtradata.insert(splicedExtradata.end(), ours.begin(), ours.end());

  std::vector<Bytes> packets;
  for (size_t i = 0; i < slots.size(); ++i) {
    const auto [picture, keyframe] = slots[i];
    // A slot is spliced when its picture stays the same and no keyframe is forced: slots 2, 3, 5,
    // 7 and 9 here. Slots 0, 1, 4, 6 and 8 go through x264.
    if (i > 0 && slots[i - 1].first == picture && !keyframe) {
      auto frame = splicer->skipFrame();
      ASSERT_TRUE(frame.ok());
      packets.push_back(frame.value());
      continue;
    }
    auto frame = test::testPicture(200, 120, picture);
    auto encoded = test::encodePicture(*encoder, *frame, static_cast<int64_t>(i), keyframe);
    ASSERT_EQ(encoded.size(), 1u);
    // x264 doesn't know about the skip frames, so its frame numbers fall behind: slot 4 is its
    // third frame, number 2, but must carry 4 after the two copies. The splicer therefore has to
    // see the packets and skips in slot order.
    auto renumbered = splicer->renumber(encoded[0]);
    ASSERT_TRUE(renumbered.ok());
    packets.push_back(renumbered.value());
  }

  const auto file = std::filesystem::temp_directory_path() /
                    ("vesk-spliced-" + std::to_string(getpid()) + ".mp4");
  ASSERT_NO_FATAL_FAILURE(writeMp4(file, *encoder, splicedExtradata, packets));

  auto video = test::readMp4(file);
  // The samples are already copied into memory, so the file can go before a failed check ends the
  // test.
  std::filesystem::remove(file);
  ASSERT_TRUE(video.ok()) << video.error().message;
  const Bytes& avcC = video->avcC;
  auto sets = test::parseAvcC(avcC);
  ASSERT_TRUE(sets.ok()) << sets.error().message;
  EXPECT_EQ(sets->sequences.size(), 1u);
  // The first set is x264's and the second ours, in the order they had in the extradata.
  ASSERT_EQ(sets->pictures.size(), 2u);
  EXPECT_EQ(sets->pictures[1], Bytes(ours.begin() + 4, ours.end()));  // without the start code

  std::vector<Bytes> read;
  for (const test::Mp4Sample& sample : video->samples) read.push_back(sample.bytes);
  ASSERT_EQ(read.size(), slots.size());

  // The extradata tells the decoder how units are marked off: the avcC record goes with the file's
  // length-prefixed samples, the Annex B extradata with the packets' start codes. The two must not
  // be mixed.
  const auto fromFile = test::decodeAll(avcC, read);
  for (const auto& problem : fromFile.problems) ADD_FAILURE() << problem;
  const auto inMemory = test::decodeAll(splicedExtradata, packets);
  ASSERT_TRUE(inMemory.problems.empty());
  // Both counts must be right before the loop below uses one index for both lists.
  ASSERT_EQ(fromFile.frames.size(), slots.size());
  ASSERT_EQ(inMemory.frames.size(), slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_TRUE(test::samePixels(*fromFile.frames[i], *inMemory.frames[i])) << "slot " << i;
  }
}

}  // namespace
}  // namespace vesk
