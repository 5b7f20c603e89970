#include "video/mp4/regular_mp4_plan.h"

#include <array>

#include "video/mp4/mp4_box.h"
#include "video/mp4/regular_movie.h"
#include "video/mp4/track_samples.h"

namespace vesk {
namespace {

// A movie header or fragment is kilobytes; more is not a file of ours.
constexpr std::uint64_t kLargestHeader = 64ull << 20;
// What a disk writes whole or not at all.
constexpr std::uint64_t kFirstSector = 512;

Result<std::vector<Mp4Box>> topLevelBoxes(std::uint64_t size, const ReadFileBytes& read) {
  std::vector<Mp4Box> boxes;
  std::uint64_t at = 0;
  while (at < size) {
    std::uint8_t header[16] = {};
    const std::size_t wanted = size - at >= 16 ? 16 : 8;
    if (size - at < 8) return Error{"The video ends inside a box."};
    if (Status failed = read(at, std::span(header, wanted))) return *failed;
    // Only the header is read: the box is whole when the file holds its size.
    const auto box = boxAt(std::span<const std::uint8_t>(header, wanted), at, size - at);
    if (!box) return Error{"The video ends inside a box."};
    boxes.push_back(*box);
    at += box->size;
  }
  return boxes;
}

Result<std::vector<std::uint8_t>> readBox(const Mp4Box& box, const ReadFileBytes& read) {
  if (box.size > kLargestHeader) return Error{"A box of the video is too large to be a header."};
  std::vector<std::uint8_t> bytes(box.size);
  if (Status failed = read(box.offset, bytes)) return *failed;
  return bytes;
}

// The header of an mdat from `offset` to `end`, written over what starts there.
FileWrite mediaDataHeader(std::uint64_t offset, std::uint64_t end) {
  BoxWriter header;
  const std::uint64_t size = end - offset;
  if (size <= UINT32_MAX) {
    header.u32(static_cast<std::uint32_t>(size));
    header.bytes(std::array<std::uint8_t, 4>{'m', 'd', 'a', 't'});
  } else {
    header.u32(1);
    header.bytes(std::array<std::uint8_t, 4>{'m', 'd', 'a', 't'});
    header.u64(size);
  }
  return FileWrite{offset, header.take(), true};
}

}  // namespace

Result<std::vector<FileWrite>> planRegularMp4(std::uint64_t size, const ReadFileBytes& read) {
  auto boxes = topLevelBoxes(size, read);
  if (!boxes) return boxes.error();
  const Mp4Box* moov = nullptr;
  for (const Mp4Box& box : boxes.value()) {
    if (!box.is("moov")) continue;
    if (moov) return Error{"The video holds two movie headers."};
    moov = &box;
  }
  if (!moov) return Error{"The video has no movie header."};
  auto moovBytes = readBox(*moov, read);
  if (!moovBytes) return moovBytes.error();
  const auto moovBody = bodyOf(moovBytes.value(), Mp4Box{{}, 0, moov->size, moov->header});
  if (!childOf(moovBody, "mvex")) return std::vector<FileWrite>{};  // regular already
  auto defaults = trackDefaultsOf(moovBody);
  if (!defaults) return defaults.error();

  TrackSamples samples;
  for (const Mp4Box& box : boxes.value()) {
    if (!box.is("moof")) continue;
    auto moof = readBox(box, read);
    if (!moof) return moof.error();
    if (Status failed = addFragment(samples, moof.value(), box.offset, defaults.value())) {
      return *failed;
    }
  }
  if (samples.count() == 0) return std::vector<FileWrite>{};
  for (const auto& chunk : samples.chunks) {
    if (chunk.offset > size) return Error{"A fragment of the video points past its end."};
  }

  auto movie = regularMovieBox(moovBytes.value(), samples);
  if (!movie) return movie.error();
  // The old header must hold the longer mdat header, and lie in the first sector.
  if (moov->size < 16 || moov->offset + 16 > kFirstSector) {
    return Error{"The video's header is not where a recording of ours has it."};
  }
  std::vector<FileWrite> writes;
  writes.push_back(FileWrite{size, std::move(movie).value(), true});
  writes.push_back(mediaDataHeader(moov->offset, size));
  return writes;
}

}  // namespace vesk
