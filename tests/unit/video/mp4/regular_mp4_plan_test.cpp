#include "video/mp4/regular_mp4_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "video/mp4/mp4_box.h"

namespace vesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Fragment {
  std::uint64_t decodeTime = 0;
  std::vector<std::uint32_t> sizes;  // the first sample is a key frame
};

// The header our muxer writes: one track, no samples, fragment defaults.
Bytes headerMoov(std::uint32_t mediaScale) {
  BoxWriter out;
  out.begin("moov");
  out.fullBox("mvhd", 0, 0);
  out.u32(0), out.u32(0), out.u32(1000), out.u32(0);
  out.bytes(Bytes(80, 0));
  out.end();
  out.begin("trak");
  out.fullBox("tkhd", 0, 3);
  out.u32(0), out.u32(0), out.u32(1), out.u32(0), out.u32(0);
  out.bytes(Bytes(60, 0));
  out.end();
  out.begin("mdia");
  out.fullBox("mdhd", 0, 0);
  out.u32(0), out.u32(0), out.u32(mediaScale), out.u32(0), out.u32(0x55c40000);
  out.end();
  out.begin("minf");
  out.begin("stbl");
  out.fullBox("stsd", 0, 0);
  out.u32(0);
  out.end();
  for (const char* empty : {"stts", "stsc", "stco"}) {
    out.fullBox(empty, 0, 0);
    out.u32(0);
    out.end();
  }
  out.fullBox("stsz", 0, 0);
  out.u32(0), out.u32(0);
  out.end();
  out.end();  // stbl
  out.end();  // minf
  out.end();  // mdia
  out.end();  // trak
  out.begin("mvex");
  out.fullBox("trex", 0, 0);
  out.u32(1), out.u32(1), out.u32(512), out.u32(0), out.u32(0x01010000);
  out.end();
  out.end();
  out.end();  // moov
  return out.take();
}

// A moof as our muxer writes it: default-base-is-moof, sizes per sample, the
// first sample's flags saying it is a sync sample.
Bytes moof(const Fragment& fragment) {
  BoxWriter out;
  out.begin("moof");
  out.fullBox("mfhd", 0, 0);
  out.u32(1);
  out.end();
  out.begin("traf");
  out.fullBox("tfhd", 0, 0x020000);
  out.u32(1);
  out.end();
  out.fullBox("tfdt", 1, 0);
  out.u64(fragment.decodeTime);
  out.end();
  out.fullBox("trun", 0, 0x000205);
  out.u32(static_cast<std::uint32_t>(fragment.sizes.size()));
  const std::size_t dataOffset = out.data().size();
  out.u32(0);
  out.u32(0x02000000);
  for (std::uint32_t size : fragment.sizes) out.u32(size);
  out.end();
  out.end();  // traf
  out.end();  // moof
  Bytes bytes = out.take();
  const std::uint32_t offset =
      static_cast<std::uint32_t>(bytes.size() + 8);  // past the mdat header
  for (int i = 0; i < 4; ++i)
    bytes[dataOffset + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
  return bytes;
}

// A file made of parts at offsets, gaps read as zeros: a file of any size
// without its bytes.
struct SparseFile {
  std::map<std::uint64_t, Bytes> parts;
  std::uint64_t size = 0;

  void append(Bytes bytes) {
    parts[size] = bytes;
    size += bytes.size();
  }
  void skip(std::uint64_t count) { size += count; }
  Status read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (offset + into.size() > size) return Error{"past the end"};
    std::memset(into.data(), 0, into.size());
    for (const auto& [at, bytes] : parts) {
      const std::uint64_t from = std::max(at, offset);
      const std::uint64_t to = std::min(at + bytes.size(), offset + into.size());
      if (from < to)
        std::memcpy(into.data() + (from - offset), bytes.data() + (from - at), to - from);
    }
    return std::nullopt;
  }
  void apply(const FileWrite& write) {
    Bytes& bytes = parts[write.offset];
    if (bytes.size() < write.bytes.size()) bytes.resize(write.bytes.size());
    std::memcpy(bytes.data(), write.bytes.data(), write.bytes.size());
    size = std::max<std::uint64_t>(size, write.offset + write.bytes.size());
  }
};

Bytes mdatHeader(std::uint64_t payload) {
  BoxWriter out;
  out.u32(static_cast<std::uint32_t>(payload + 8));
  out.bytes(Bytes{'m', 'd', 'a', 't'});
  return out.take();
}

// ftyp, the header, the fragments with `gap` bytes of another box before
// each (a free box with a 64-bit size), and an mfra.
SparseFile fragmentedFile(const std::vector<Fragment>& fragments, std::uint64_t gap = 0) {
  SparseFile file;
  file.append(Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', '5', 0, 0, 2, 0});
  file.append(headerMoov(15360));
  for (const Fragment& fragment : fragments) {
    if (gap > 0) {
      BoxWriter free;
      free.u32(1);
      free.bytes(Bytes{'f', 'r', 'e', 'e'});
      free.u64(gap);
      file.append(free.take());
      file.skip(gap - 16);
    }
    file.append(moof(fragment));
    std::uint64_t payload = 0;
    for (std::uint32_t size : fragment.sizes) payload += size;
    file.append(mdatHeader(payload));
    file.append(Bytes(payload, 0xAB));
  }
  file.append(Bytes{0, 0, 0, 8, 'm', 'f', 'r', 'a'});
  return file;
}

Result<std::vector<FileWrite>> plan(const SparseFile& file) {
  return planRegularMp4(file.size, [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    return file.read(offset, into);
  });
}

// The fields of a full box of the new moov: (version, entries as u32 words).
std::vector<std::uint32_t> words(std::span<const std::uint8_t> body) {
  FieldReader in(body);
  std::vector<std::uint32_t> out;
  while (in.position() + 4 <= body.size()) out.push_back(in.u32());
  return out;
}

std::span<const std::uint8_t> find(std::span<const std::uint8_t> body,
                                   std::initializer_list<const char*> path) {
  for (const char* type : path) {
    auto box = childOf(body, type);
    if (!box) return {};
    body = bodyOf(body, *box);
  }
  return body;
}

TEST(RegularMp4PlanTest, IndexesEverySampleWhereItLiesAndMakesTheFragmentsMediaData) {
  // Two fragments; the second starts 100 units after the first ends.
  const SparseFile file = fragmentedFile({{0, {100, 40, 41}}, {1636, {90, 30}}});
  auto writes = plan(file);
  ASSERT_TRUE(writes) << writes.error().message;
  ASSERT_EQ(writes.value().size(), 2u);  // the movie, then the old header

  const FileWrite& movie = writes.value()[0];
  EXPECT_EQ(movie.offset, file.size);
  EXPECT_TRUE(movie.syncAfter);
  const auto moovBody = bodyOf(movie.bytes, boxesIn(movie.bytes).boxes.at(0));
  EXPECT_FALSE(childOf(moovBody, "mvex"));
  const auto stbl = find(moovBody, {"trak", "mdia", "minf", "stbl"});
  ASSERT_FALSE(stbl.empty());
  // Durations: 512 each, the last of the first fragment 612 (to 1636).
  EXPECT_EQ(words(find(stbl, {"stts"})),
            (std::vector<std::uint32_t>{0, 3, 2, 512, 1, 612, 2, 512}));
  EXPECT_EQ(words(find(stbl, {"stss"})), (std::vector<std::uint32_t>{0, 2, 1, 4}));
  EXPECT_EQ(words(find(stbl, {"stsz"})),
            (std::vector<std::uint32_t>{0, 0, 5, 100, 40, 41, 90, 30}));
  EXPECT_EQ(words(find(stbl, {"stsc"})), (std::vector<std::uint32_t>{0, 2, 1, 3, 1, 2, 2, 1}));
  // Each chunk is a fragment's mdat payload.
  const auto stco = words(find(stbl, {"stco"}));
  ASSERT_EQ(stco.size(), 4u);
  std::vector<std::uint64_t> payloads;
  for (const auto& [at, bytes] : file.parts) {
    if (bytes.size() == 8 && std::memcmp(bytes.data() + 4, "mdat", 4) == 0)
      payloads.push_back(at + 8);
  }
  EXPECT_EQ((std::vector<std::uint64_t>{stco[2], stco[3]}), payloads);
  EXPECT_FALSE(childOf(stbl, "ctts"));
  // 2660 units at 15360 a second in the media; the movie counts 1000 a second.
  EXPECT_EQ(words(find(moovBody, {"trak", "mdia", "mdhd"}))[4], 2660u);
  EXPECT_EQ(words(find(moovBody, {"mvhd"}))[4], 173u);
  EXPECT_EQ(words(find(moovBody, {"trak", "tkhd"}))[5], 173u);

  // Then the old header becomes that of one mdat up to the new movie: the fragments
  // and their index are media data no reader looks into.
  const FileWrite& header = writes.value()[1];
  EXPECT_EQ(header.offset, 16u);
  EXPECT_EQ(header.bytes, (Bytes{0, 0, static_cast<std::uint8_t>((file.size - 16) >> 8),
                                 static_cast<std::uint8_t>(file.size - 16), 'm', 'd', 'a', 't'}));
  EXPECT_TRUE(header.syncAfter);
  SparseFile done = file;
  for (const FileWrite& write : writes.value()) done.apply(write);
  // Applied, the file is ftyp, mdat, moov: planning again finds nothing to do.
  std::vector<std::string> types;
  for (std::uint64_t at = 0; at < done.size;) {
    std::uint8_t box[8];
    ASSERT_EQ(done.read(at, box), std::nullopt);
    types.emplace_back(reinterpret_cast<const char*>(box + 4), 4);
    at += FieldReader(box).u32();
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "mdat", "moov"}));
  auto again = plan(done);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(again.value().empty());
}

TEST(RegularMp4PlanTest, ChunksPastFourGibibytesTakeSixtyFourBitOffsets) {
  const std::uint64_t gap = 5ull << 30;
  const SparseFile file = fragmentedFile({{0, {100, 40}}, {1024, {90}}}, gap);
  auto writes = plan(file);
  ASSERT_TRUE(writes) << writes.error().message;
  const FileWrite& movie = writes.value()[0];
  const auto stbl =
      find(bodyOf(movie.bytes, boxesIn(movie.bytes).boxes.at(0)), {"trak", "mdia", "minf", "stbl"});
  EXPECT_FALSE(childOf(stbl, "stco"));
  const auto co64 = find(stbl, {"co64"});
  ASSERT_EQ(co64.size(), 4u + 4u + 16u);
  FieldReader in(co64);
  in.u32();
  ASSERT_EQ(in.u32(), 2u);
  const std::uint64_t first = in.u64(), second = in.u64();
  EXPECT_GT(first, 1ull << 32);
  EXPECT_GT(second, 2 * gap);
  // An mdat of more than 4 GiB takes a 64-bit size.
  const FileWrite& header = writes.value()[1];
  ASSERT_EQ(header.bytes.size(), 16u);
  FieldReader large(header.bytes);
  EXPECT_EQ(large.u32(), 1u);
  large.u32();
  EXPECT_EQ(large.u64(), file.size - header.offset);
  // The samples lie where the offsets say: after their fragment's mdat header.
  for (std::uint64_t at : {first, second}) {
    std::uint8_t header[8] = {}, sample = 0;
    ASSERT_EQ(file.read(at - 8, header), std::nullopt);
    EXPECT_EQ(std::memcmp(header + 4, "mdat", 4), 0);
    ASSERT_EQ(file.read(at, std::span(&sample, 1)), std::nullopt);
    EXPECT_EQ(sample, 0xAB);
  }
}

TEST(RegularMp4PlanTest, FilesItCannotIndexAreRefusedAndEmptyOnesLeftAlone) {
  SparseFile cut = fragmentedFile({{0, {100}}});
  cut.size -= 3;  // the mfra cut short
  EXPECT_FALSE(plan(cut));

  SparseFile noSamples;
  noSamples.append(Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', '5', 0, 0, 2, 0});
  noSamples.append(headerMoov(15360));
  auto none = plan(noSamples);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none.value().empty());

  SparseFile noMovie;
  noMovie.append(Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', '5', 0, 0, 2, 0});
  EXPECT_FALSE(plan(noMovie));
}

}  // namespace
}  // namespace vesk
