#pragma once
// An MPEG-4 file with one H.264 video track, written with libavformat as a
// fragmented MP4 that is a valid file at every moment: the header (with every
// parameter set) first, then one fragment (moof + mdat) per group of
// pictures, each put on disk as soon as the next key frame closes it. An
// abrupt end loses at most the group being written. Closing writes the last
// fragment, then makes the file a regular MP4 in place (regular_mp4.h): one
// movie header that indexes every sample where it lies, which editors and
// players read best.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"
#include "platform/libav/av_handles.h"
#include "platform/mp4/fd_output.h"

namespace vesk {

// Told how many frames are on disk each time a fragment reaches it.
using FragmentListener = std::function<void(int64_t framesOnDisk)>;

class Mp4File {
 public:
  // The muxer's fragmentation: a fragment starts at every key frame, the
  // header holds no samples, and fragment offsets count from their moof (as
  // Media Source Extensions and most players expect).
  static constexpr const char* kMovFlags = "frag_keyframe+empty_moov+default_base_moof";

  // Creates the file (never over an existing item nor through a link) and
  // writes its header for the encoder's stream, with `extraParameterSets`
  // (Annex B) added to the encoder's own.
  static Result<std::unique_ptr<Mp4File>> create(const std::filesystem::path& path,
                                                 const AVCodecContext& encoder,
                                                 std::span<const uint8_t> extraParameterSets = {},
                                                 FragmentListener onFragment = {});
  // A file written through `output` (at `path`) for a copy of an existing
  // track's stream, its avcC included.
  static Result<std::unique_ptr<Mp4File>> createLike(const std::filesystem::path& path,
                                                     std::unique_ptr<FdOutput> output,
                                                     const AVCodecParameters& parameters,
                                                     AVRational timeBase, AVRational frameRate);
  ~Mp4File();

  // Writes one packet whose times are in `timeBase`.
  Status write(AVPacket& packet, AVRational timeBase);

  // Writes the last fragment and the full index, puts the file on disk and
  // closes it. Any write error met on the way, a full disk for one, is the
  // result.
  Status close();

  // Closes the file without completing it.
  void abandon();

 private:
  Mp4File(std::filesystem::path path, std::unique_ptr<FdOutput> output, OutputContextPtr context,
          FragmentListener onFragment);
  static Result<std::unique_ptr<Mp4File>> open(const std::filesystem::path& path,
                                               std::unique_ptr<FdOutput> output,
                                               OutputContextPtr context,
                                               FragmentListener onFragment);
  Error writeError(int code) const;
  void release();

  const std::filesystem::path path_;
  std::unique_ptr<FdOutput> output_;  // outlives context_, which writes through it
  OutputContextPtr context_;
  const FragmentListener onFragment_;
  int64_t packets_ = 0;  // written so far
};

}  // namespace vesk
