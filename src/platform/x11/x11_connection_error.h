#pragma once
// Words for the ways an xcb connection breaks.

namespace vesk {

// What xcb_connection_has_error's code means, as a clause of a sentence.
const char* connectionErrorText(int code);

}  // namespace vesk
