#pragma once
// The seam between the commands and a display system: what one backend
// gives (screen access, the content it can film, the capture, the input a
// recording polls) and how a backend is chosen. The table of backends, in the
// order they are probed, is app/backends.cpp.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "platform/capture_stream.h"
#include "platform/content.h"
#include "platform/input_state.h"
#include "platform/screen_access.h"

namespace vesk {

struct Backend {
  std::unique_ptr<ScreenAccess> access;
  std::unique_ptr<ContentSource> content;
  std::unique_ptr<CaptureService> capture;
  // Opens the input state of one recording, which polls it from then on.
  std::function<Result<std::unique_ptr<InputState>>()> openInput;
};

// One row of the table: whether this session is the backend's to film
// (asked only when no row before it said yes) and how it is made.
struct BackendEntry {
  std::string_view name;
  std::function<bool()> detect;
  std::function<Backend()> make;
};

// The first row whose detect() says yes, asking them in order; the last row
// when none does. The table must not be empty.
const BackendEntry& firstDetected(std::span<const BackendEntry> table);

// The row named `forced` when it is set and not empty, without asking any
// row; otherwise firstDetected. Fails when no row has that name.
Result<const BackendEntry*> pickBackend(std::span<const BackendEntry> table,
                                        std::optional<std::string_view> forced);

}  // namespace vesk
