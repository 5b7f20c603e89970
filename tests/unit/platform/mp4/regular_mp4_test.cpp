// A recording made regular in place: the file our muxer leaves fragmented
// becomes one whose header indexes every sample, readable by libavformat at
// every step of the change (a crash may stop it anywhere), restored by the
// repair from any of them, and indexed with 64-bit offsets past 4 GiB.

#include "platform/mp4/regular_mp4.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/unique_fd.h"
#include "h264_harness.h"
#include "platform/mp4/mp4_file.h"
#include "platform/mp4/mp4_repair.h"
#include "video/mp4/mp4_box.h"
#include "video/mp4/regular_mp4_plan.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr int kFrames = 75;  // at 30 a second, a key frame each second: three fragments

// Encodes the pictures once per test and keeps the packets, which serve both as the input of the
// files written and as the reference their frames are compared with. Packet i belongs to slot i of
// 1/30 second, and packets 0, 30 and 60 are key frames.
class RegularMp4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // directory.
    dir = fs::temp_directory_path() /
          ("vesk-regular-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    encoder = test::openTestEncoder({160, 96, 1, ""});
    ASSERT_TRUE(encoder);
    for (int i = 0; i < kFrames; ++i) {
      auto picture = test::testPicture(160, 96, i);
      for (Bytes& packet : test::encodePicture(*encoder, *picture, i, i % 30 == 0)) {
        packets.push_back(std::move(packet));
      }
    }
    // The rest of the fixture uses a packet's index as its timestamp, so there must be exactly one
    // packet for each picture.
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
  }
  void TearDown() override { fs::remove_all(dir); }

  // The file as our muxer leaves it before its end is made regular.
  fs::path writeFragmented(const std::string& name) {
    const fs::path file = dir / name;
    AVFormatContext* raw = nullptr;
    EXPECT_GE(avformat_alloc_output_context2(&raw, nullptr, "mp4", file.c_str()), 0);
    OutputContextPtr output(raw);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    EXPECT_GE(avcodec_parameters_from_context(stream->codecpar, encoder.get()), 0);
    stream->time_base = AVRational{1, 30};
    EXPECT_GE(avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE), 0);
    AVDictionary* options = nullptr;
    // Goes to libavformat directly, with the flags Mp4File uses, because a file closed by Mp4File
    // has already been made regular.
    av_dict_set(&options, "movflags", Mp4File::kMovFlags, 0);
    EXPECT_GE(avformat_write_header(output.get(), &options), 0);
    av_dict_free(&options);
    PacketPtr packet(av_packet_alloc());
    for (int i = 0; i < kFrames; ++i) writePacket(*output, *stream, *packet, i);
    EXPECT_GE(av_write_trailer(output.get()), 0);
    // Writes out what is still buffered, so the file is complete before its path is handed to a
    // reader.
    avio_closep(&output->pb);
    return file;
  }

  // Writes packet i at slot i. The packet object is reused: av_write_frame leaves its data with
  // the caller, so it is released here, which also clears the key flag before the next frame.
  void writePacket(AVFormatContext& output, AVStream& stream, AVPacket& packet, int i) {
    EXPECT_GE(av_new_packet(&packet, static_cast<int>(packets[i].size())), 0);
    std::memcpy(packet.data, packets[i].data(), packets[i].size());
    packet.pts = packet.dts = i;
    packet.duration = 1;
    if (i % 30 == 0) packet.flags |= AV_PKT_FLAG_KEY;
    // The muxer may replace the requested time base when it writes the header, so the stream's
    // current one is used here.
    av_packet_rescale_ts(&packet, AVRational{1, 30}, stream.time_base);
    EXPECT_GE(av_write_frame(&output, &packet), 0);
    av_packet_unref(&packet);
  }

  // Every frame there, in order, on the time of its slot, key frames each second,
  // and decoding to what the packets decode to.
  void expectEveryFrame(const fs::path& file, bool counted) {
    auto video = test::readMp4(file);
    ASSERT_TRUE(video) << video.error().message;
    ASSERT_EQ(video->samples.size(), static_cast<size_t>(kFrames));
    // The frame count comes from the header's index, so the caller says whether to expect it: a
    // file still in fragments has its samples but need not have the count.
    if (counted) {
      EXPECT_EQ(video->frameCount, kFrames);
    }
    for (int i = 0; i < kFrames; ++i) {
      const auto& sample = video->samples[i];
      EXPECT_EQ(av_rescale_q(sample.pts, video->timeBase, AVRational{1, 30}), i);
      EXPECT_EQ(sample.key, i % 30 == 0) << i;
    }
    std::vector<Bytes> read;
    for (const auto& sample : video->samples) read.push_back(sample.bytes);
    const auto fromFile = test::decodeAll(video->avcC, read);
    EXPECT_TRUE(fromFile.problems.empty());
    ASSERT_EQ(fromFile.frames.size(), static_cast<size_t>(kFrames));
    // Both lengths are asserted before the loop below indexes the two lists. A failed assertion
    // leaves this helper but not the test that called it.
    ASSERT_EQ(reference().frames.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_TRUE(test::samePixels(*fromFile.frames[i], *reference().frames[i])) << i;
    }
  }

  // Decodes the packets on first use and keeps the result, as a test may compare several files:
  // the one that stops after each write calls for it six times.
  const test::DecodeReport& reference() {
    if (!reference_) reference_ = test::decodeAll(test::extradataOf(*encoder), packets);
    return *reference_;
  }

  fs::path dir;
  CodecContextPtr encoder;
  std::vector<Bytes> packets;
  std::optional<test::DecodeReport> reference_;
};

// The file's top-level boxes, read from their headers alone (a sparse file's
// holes are never read), and the bytes of the last one.
struct TopLevel {
  std::vector<std::string> types;
  Bytes last;
};

TopLevel topLevel(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const auto size = static_cast<std::uint64_t>(::lseek(fd.get(), 0, SEEK_END));
  TopLevel found;
  std::uint64_t at = 0, lastSize = 0;
  // Fewer than 8 bytes left cannot hold a box header, so such a tail ends the walk.
  while (at + 8 <= size) {
    std::uint8_t header[16] = {};
    // 16 bytes cover a header with a 64-bit size. A short read narrows the span passed on, and a
    // failed one makes it empty.
    const ssize_t got = ::pread(fd.get(), header, 16, static_cast<off_t>(at));
    const auto box = boxAt(std::span<const std::uint8_t>(header, got > 0 ? got : 0), at, size - at);
    if (!box) break;
    found.types.emplace_back(box->type, 4);
    lastSize = box->size;
    at += box->size;
  }
  // The walk stops at the end of the last box, so that box starts at its size before this point.
  // It is read into memory whole, so the file should end in a small box such as a moov. With no
  // box found both numbers are 0 and the result is empty.
  found.last.resize(lastSize);
  if (::pread(fd.get(), found.last.data(), lastSize, static_cast<off_t>(at - lastSize)) < 0) {
    found.last.clear();
  }
  return found;
}

std::vector<std::string> topLevelTypes(const fs::path& file) { return topLevel(file).types; }

// Returns the list of writes that would make the file regular, without doing them. The reader
// treats anything less than a full read as an error. Seeking to the end for the size does not
// disturb it, because pread takes its own offset.
Result<std::vector<FileWrite>> planFor(int fd) {
  return planRegularMp4(static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END)),
                        [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> Status {
                          if (::pread(fd, into.data(), into.size(), static_cast<off_t>(offset)) !=
                              static_cast<ssize_t>(into.size())) {
                            return Error{"short read"};
                          }
                          return std::nullopt;
                        });
}

TEST_F(RegularMp4Test, TheWritersFileEndsRegularWithItsFramesCountedInTheHeader) {
  const fs::path file = dir / "recording.mp4";
  auto mp4 = Mp4File::create(file, *encoder);
  ASSERT_TRUE(mp4) << mp4.error().message;
  PacketPtr packet(av_packet_alloc());
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_GE(av_new_packet(packet.get(), static_cast<int>(packets[i].size())), 0);
    std::memcpy(packet->data, packets[i].data(), packets[i].size());
    packet->pts = packet->dts = i;
    packet->duration = 1;
    if (i % 30 == 0) packet->flags |= AV_PKT_FLAG_KEY;
    ASSERT_EQ(mp4.value()->write(*packet, AVRational{1, 30}), std::nullopt);
    av_packet_unref(packet.get());
  }
  ASSERT_EQ(mp4.value()->close(), std::nullopt);
  // The walk goes from box to box without gaps, so these three types mean that one mdat covers
  // everything between the ftyp and the closing moov, with no moof left at the top level.
  EXPECT_EQ(topLevelTypes(file), (std::vector<std::string>{"ftyp", "mdat", "moov"}));
  expectEveryFrame(file, true);
}

TEST_F(RegularMp4Test, EveryStepOfTheChangeLeavesAFileThatPlaysAndRepairsWhole) {
  const fs::path fragmented = writeFragmented("fragmented.mp4");
  UniqueFd original(::open(fragmented.c_str(), O_RDONLY | O_CLOEXEC));
  auto plan = planFor(original.get());
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan.value().size(), 2u);  // the movie, then the old header
  // The bounds take in both ends: 0 writes is the untouched fragmented file, 2 the finished one.
  // Each round starts from a fresh copy, so a repair in one round cannot affect the next.
  for (size_t steps = 0; steps <= plan.value().size(); ++steps) {
    SCOPED_TRACE("after " + std::to_string(steps) + " writes");
    const fs::path copy = dir / ("cut-" + std::to_string(steps) + ".mp4");
    fs::copy_file(fragmented, copy, fs::copy_options::overwrite_existing);
    {
      UniqueFd fd(::open(copy.c_str(), O_WRONLY | O_CLOEXEC));
      for (size_t i = 0; i < steps; ++i) {
        const FileWrite& write = plan.value()[i];
        // The plan was made from the original, and its absolute offsets hold for the copy because
        // the bytes are the same.
        ASSERT_EQ(::pwrite(fd.get(), write.bytes.data(), write.bytes.size(),
                           static_cast<off_t>(write.offset)),
                  static_cast<ssize_t>(write.bytes.size()));
      }
    }
    // The count is required only once both writes are done; before that the frames must still be
    // readable. After the repair it is required whatever the step.
    expectEveryFrame(copy, steps == 2);
    auto repaired = Mp4Repair().repair(copy);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(repaired->frames, kFrames);
    EXPECT_EQ(topLevelTypes(copy).back(), "moov");
    expectEveryFrame(copy, true);
  }
}

TEST_F(RegularMp4Test, SamplesPastFourGibibytesAreIndexedWithSixtyFourBitOffsets) {
  const fs::path fragmented = writeFragmented("fragmented.mp4");
  std::ifstream in(fragmented, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const BoxList boxes = boxesIn(bytes);
  ASSERT_TRUE(boxes.whole);

  // The same boxes with 5 GiB of free space (a sparse hole) after the header;
  // the fragments count their data from their moof, so they still hold. The
  // mfra, whose offsets are absolute, is left out.
  const fs::path sparse = dir / "sparse.mp4";
  UniqueFd fd(::open(sparse.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  // 5 GiB is 5368709120, above the 4294967296 that 32 bits can count, so all samples after the gap
  // need wider offsets.
  const std::uint64_t gap = 5ull << 30;
  std::uint64_t at = 0;
  auto put = [&](std::span<const std::uint8_t> data) {
    ASSERT_EQ(::pwrite(fd.get(), data.data(), data.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(data.size()));
    at += data.size();
  };
  for (const Mp4Box& box : boxes.boxes) {
    if (box.is("mfra")) continue;
    put(wholeOf(bytes, box));
    if (box.is("moov")) {
      // A box header with a 64-bit size takes 16 bytes, and the size includes them. Moving on by
      // gap - 16 without writing leaves a hole, and the next box lands exactly where the free box
      // ends.
      BoxWriter free;
      free.u32(1);
      free.bytes(Bytes{'f', 'r', 'e', 'e'});
      free.u64(gap);
      put(free.data());
      at += gap - 16;
    }
  }
  ASSERT_EQ(makeRegularMp4(fd.get()), std::nullopt);
  fd.reset();
  expectEveryFrame(sparse, true);
  const TopLevel result = topLevel(sparse);
  ASSERT_EQ(result.types, (std::vector<std::string>{"ftyp", "mdat", "moov"}));
  // Starts as the body of the moov and goes one level down in each round, so it is the body of the
  // stbl only after the loop.
  auto stbl = bodyOf(result.last, boxesIn(result.last).boxes.at(0));
  for (const char* type : {"trak", "mdia", "minf", "stbl"}) {
    auto box = childOf(stbl, type);
    ASSERT_TRUE(box) << type;
    stbl = bodyOf(stbl, *box);
  }
  // co64 holds 64-bit chunk offsets and stco 32-bit ones; a track's table uses one or the other.
  EXPECT_TRUE(childOf(stbl, "co64"));
  EXPECT_FALSE(childOf(stbl, "stco"));
  struct stat status {};
  ASSERT_EQ(::stat(sparse.c_str(), &status), 0);
  EXPECT_GT(static_cast<std::uint64_t>(status.st_size), gap);
  // st_blocks counts units of 512 bytes. A length above 5 GiB with less than 64 MiB allocated
  // shows that the hole was kept and not filled by a copy.
  EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, 64ull << 20);
}

}  // namespace
}  // namespace vesk
