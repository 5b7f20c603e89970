/*
 * Turns the journal and unfinished video in a directory into a complete recording. The checks come
 * first, then the video is repaired, then the event log is built from the journal and the repaired
 * video's frame count, and only then is the journal removed. The journal marks a recording as
 * unfinished, so a run that fails before the last step leaves it there for another. Each failing
 * step returns at once with a code and a message.
 */
#include "recovery/recover_command.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "activity/event_log.h"
#include "activity/journal.h"
#include "base/file_system.h"
#include "base/unique_fd.h"

namespace vesk {
namespace {

constexpr const char* kVideoFileName = "recording.mp4";
constexpr const char* kEventLogFileName = "events.json";

// Looks at the entry itself, so a dangling link counts as present. The error code overload keeps
// failures from throwing; a status that could not be determined counts as absent.
bool isPresent(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// The journal's text; a link is never followed.
Result<std::string> readJournal(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Error{"Cannot read " + path.string() + ": " + std::strerror(errno) + "."};
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal that arrives before any data was read is no failure; the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"Cannot read " + path.string() + ": " + std::strerror(errno) + "."};
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

CommandFailure nothingSaved(const std::filesystem::path& dir) {
  return CommandFailure{"no-frames", "The recording in " + dir.string() +
                                         " ended before any of its video was saved."};
}

}  // namespace

Result<Event, CommandFailure> recoverCommand(const Args& args, VideoRepair& repair) {
  const auto out = args.one("out");
  if (!out) return CommandFailure{"usage", "recover needs --out <dir>"};
  const std::filesystem::path dir = absoluteDirectory(*out);
  const auto journalPath = dir / kJournalFileName;
  const auto video = dir / kVideoFileName;

  if (!isPresent(journalPath)) {
    // With no journal, the video and event log together mean a finished recording; either one
    // alone does not.
    if (isPresent(video) && isPresent(dir / kEventLogFileName)) {
      return CommandFailure{"nothing-to-recover",
                            "The recording in " + dir.string() + " is already complete."};
    }
    return CommandFailure{"not-found", "There is no recording to recover in " + dir.string() + "."};
  }
  if (!isPresent(video)) {
    return CommandFailure{"not-found",
                          "The video of the recording in " + dir.string() + " is missing."};
  }
  auto text = readJournal(journalPath);
  if (!text.ok())
    return CommandFailure{"write", "The event log could not be saved. " + text.error().message};
  const Journal journal = parseJournal(text.value());
  // A journal without a header or start time is treated like a video without frames, and this is
  // settled before the repair touches the video.
  if (!journal.header || !journal.t0) return nothingSaved(dir);

  auto repaired = repair.repair(video);
  if (!repaired.ok()) {
    return CommandFailure{"write", "The video could not be saved. " + repaired.error().message};
  }
  if (repaired.value().frames <= 0) return nothingSaved(dir);

  // This has to follow the repair, because the frame count it found takes part in building the
  // log.
  auto input = eventLogInputFromJournal(journal, repaired.value().frames, dir);
  if (!input.ok()) {
    return CommandFailure{"write", "The event log could not be saved. " + input.error().message};
  }
  const EventLog log = buildEventLog(input.value());
  if (auto failure = writeEventLogFile(dir, log.log)) {
    return CommandFailure{"write", "The event log could not be saved. " + failure->message};
  }
  // The journal is the source of the log just written, so it may go only once that write has
  // succeeded.
  if (auto failure = removeItem(journalPath)) {
    return CommandFailure{"write", "The journal could not be removed. " + failure->message};
  }
  return log.summary;
}

}  // namespace vesk
