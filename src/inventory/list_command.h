#pragma once
// The list command: what the controlling program can record.

#include "platform/content.h"
#include "protocol/args.h"
#include "protocol/command_failure.h"
#include "protocol/output.h"

namespace vesk {

// The "list" event: every display of one content snapshot, and every window
// that has an owner outside the "exclude-pid" values, layer 0, is on screen,
// is at least 160 x 120 points and has a non-empty title. The failure is the
// failed content query's "permission" one.
Result<Event, CommandFailure> listCommand(const Args& args, ContentSource& source);

}  // namespace vesk
