/*
 * Has libav write the code's text into a local buffer, then appends it to the caller's context.
 */
#include "platform/libav/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vesk {

Error avError(int code, const std::string& what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return Error{what + ": " + text};
}

}  // namespace vesk
