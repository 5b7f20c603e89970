#pragma once
// Texts from other programs arrive in old encodings or as broken UTF-8; every
// text this tool writes must be valid UTF-8, or its JSON line cannot be written.

#include <string>
#include <string_view>

namespace vesk {

// ISO 8859-1 bytes as UTF-8.
std::string latin1ToUtf8(std::string_view latin1);

// The text with every byte sequence that is not valid UTF-8 (stray or
// truncated sequences, overlong forms, surrogates, values above U+10FFFF)
// replaced by U+FFFD. Valid text comes back unchanged.
std::string repairedUtf8(std::string_view text);

}  // namespace vesk
