#pragma once
// libav's negative error codes as error values.

#include <string>

#include "base/error.h"

namespace vesk {

// The error `code` (an AVERROR) met while doing `what`: "<what>: <libav's text>".
Error avError(int code, const std::string& what);

}  // namespace vesk
