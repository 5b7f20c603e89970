#pragma once
// The few file-system operations the recorder needs, with errors as values.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vesk {

// Creates the directory and every missing parent. An existing directory is
// fine; anything else in the way, or a refusal, is the system's error.
Status createDirectories(const std::filesystem::path& directory);

// Removes whatever item is at `path` (a file, a link or an empty directory).
Status removeItem(const std::filesystem::path& path);

}  // namespace vesk

namespace vesk {

// The directory as an absolute, normalised path without a trailing slash,
// relative paths counted from the working directory.
std::filesystem::path absoluteDirectory(const std::filesystem::path& directory);

// Creates `path` as a new file of our own, open for reading and writing: never an
// existing item nor through a link, mode 0666 less the umask. Invalid, with
// errno set, when the system refuses.
UniqueFd openNewFile(const std::filesystem::path& path);
// The same, with the system's refusal as the error.
Result<UniqueFd> createNewFile(const std::filesystem::path& path);

// Puts the directory's entries on disk: a file created in it survives a
// power cut once this returns (syncing the file alone does not keep its name).
void syncDirectory(const std::filesystem::path& dir);

// A new file of our own, open for writing: `dir`/.STEM.XXXXXX with a random
// suffix, never an existing item or a link, mode 0666 less the umask.
struct TemporaryFile {
  UniqueFd fd;
  std::filesystem::path path;
};
Result<TemporaryFile> createTemporaryFile(const std::filesystem::path& dir,
                                          const std::string& stem);

// Replaces `file` with `bytes` atomically: a temporary file in the same
// directory, flushed to disk, then renamed over it. Readers never see a
// partial file. With `mode`, the file has exactly that mode from its start
// (for secrets: 0600), else 0666 less the umask.
Status writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                           std::optional<mode_t> mode = std::nullopt);

}  // namespace vesk
