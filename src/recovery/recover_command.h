#pragma once
// The recover command: makes whole the pair of files a recording that ended
// abruptly (killed, crashed, power cut) left in its directory. The video is
// finished as a normal end would have, "events.json" is rebuilt from the
// journal up to the video's real end, and the journal is removed.

#include "base/error.h"
#include "platform/video_repair.h"
#include "protocol/args.h"
#include "protocol/command_failure.h"
#include "protocol/output.h"

namespace vesk {

// The "done" event of the recovered recording, or why there is none. Nothing
// is removed or changed unless it was recovered.
Result<Event, CommandFailure> recoverCommand(const Args& args, VideoRepair& repair);

}  // namespace vesk
