/*
 * Gathers text in memory under one lock and moves it to disk under another. append only adds to
 * the buffer, and sync takes the whole buffer and writes it; after a failed write, append drops
 * its lines and sync keeps returning that failure.
 */
#include "activity/journal_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_system.h"
#include "base/write_all.h"

namespace vesk {

Result<std::unique_ptr<JournalFile>> JournalFile::create(std::filesystem::path path) {
  auto fd = createNewFile(path);
  if (!fd.ok()) return fd.error();
  syncDirectory(path.parent_path());  // a power cut must not take its name away
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<JournalFile>(new JournalFile(std::move(path), std::move(fd).value()));
}

JournalFile::JournalFile(std::filesystem::path path, UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

void JournalFile::append(std::string_view lines) {
  if (lines.empty()) return;
  std::lock_guard lock(mutex_);
  if (!failure_) pending_ += lines;
}

Status JournalFile::sync() {
  std::lock_guard syncing(syncing_);
  std::string lines;
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (failure_) return failure_;
    if (!fd_.valid()) return Error{"The journal " + path_.string() + " is removed"};
    // Emptying the buffer under the lock lets appends made during the slow write below gather for
    // the next sync.
    lines.swap(pending_);
    fd = fd_.get();  // stays open: only remove() closes it, and it waits for syncing_
  }
  if (!writeAll(fd, lines.data(), lines.size()) || fdatasync(fd) != 0) {
    Error failure{"Could not write " + path_.string() + ": " + std::strerror(errno) + "."};
    std::lock_guard lock(mutex_);
    // The failed batch is not kept for another try, as part of it may already be in the file.
    failure_ = std::move(failure);
    pending_.clear();
    return failure_;
  }
  return std::nullopt;
}

Status JournalFile::remove() {
  std::lock_guard syncing(syncing_);
  std::lock_guard lock(mutex_);
  fd_.reset();
  pending_.clear();
  return removeItem(path_);
}

}  // namespace vesk
