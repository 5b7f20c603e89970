#pragma once
// The journal's file: lines gathered from any thread, written and put on disk
// together when the video has put a fragment on disk, so the journal always
// reaches at least as far as the video.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vesk {

class JournalFile {
 public:
  // Creates `path` as a new file (never an existing item nor through a link).
  static Result<std::unique_ptr<JournalFile>> create(std::filesystem::path path);

  // Keeps the lines for the next sync. Thread-safe.
  void append(std::string_view lines);

  // Writes what was kept and waits until it is on disk. Thread-safe. After a
  // failure (a full disk) the journal stops growing; the video goes on.
  Status sync();

  // Removes the file: the event log it stood for is saved.
  Status remove();

  const std::filesystem::path& path() const { return path_; }

 private:
  JournalFile(std::filesystem::path path, UniqueFd fd);

  const std::filesystem::path path_;
  // Held while writing and syncing, so appends (the polling's, 250 a second)
  // never wait for the disk. Taken before mutex_ when both are.
  std::mutex syncing_;
  std::mutex mutex_;  // guards everything below
  UniqueFd fd_;
  std::string pending_;
  Status failure_;
};

}  // namespace vesk
