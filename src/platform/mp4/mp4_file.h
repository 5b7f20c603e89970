#pragma once
// An MPEG-4 file with one H.264 video track, written with libavformat.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/error.h"
#include "platform/libav/av_handles.h"

namespace vesk {

class Mp4File {
 public:
  // Creates the file and writes its header for the encoder's stream, with
  // `extraParameterSets` (Annex B) added to the encoder's own.
  static Result<std::unique_ptr<Mp4File>> create(const std::filesystem::path& path,
                                                 const AVCodecContext& encoder,
                                                 std::span<const uint8_t> extraParameterSets = {});

  // Writes one packet whose times are in `timeBase`.
  Status write(AVPacket& packet, AVRational timeBase);

  // Writes the index and closes the file. Any write error met on the way,
  // a full disk for one, is the result.
  Status close();

  // Closes the file without completing it.
  void abandon();

 private:
  Mp4File(std::filesystem::path path, OutputContextPtr context);
  Error writeError(int code) const;

  const std::filesystem::path path_;
  OutputContextPtr context_;
};

}  // namespace vesk
