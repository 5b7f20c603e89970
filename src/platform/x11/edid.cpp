#include "platform/x11/edid.h"

#include "base/text_encoding.h"

namespace vesk {
namespace {

constexpr size_t kBaseBlockSize = 128;
constexpr size_t kFirstDescriptor = 54;
constexpr size_t kDescriptorSize = 18;
constexpr size_t kDescriptorCount = 4;
constexpr uint8_t kProductNameTag = 0xFC;
constexpr size_t kTextOffset = 5;  // 13 bytes of text follow

}  // namespace

std::optional<std::string> edidMonitorName(const std::vector<uint8_t>& edid) {
  if (edid.size() < kBaseBlockSize) return std::nullopt;
  for (size_t d = 0; d < kDescriptorCount; ++d) {
    const uint8_t* descriptor = edid.data() + kFirstDescriptor + d * kDescriptorSize;
    // A display descriptor, unlike a timing, starts with a zero pixel clock.
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[3] != kProductNameTag) continue;
    std::string name;
    for (size_t i = kTextOffset; i < kDescriptorSize && descriptor[i] != '\n'; ++i) {
      name += static_cast<char>(descriptor[i]);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    if (name.empty()) return std::nullopt;
    // Nominally ASCII; stray high bytes are read as Latin-1 so the name stays writable.
    return latin1ToUtf8(name);
  }
  return std::nullopt;
}

}  // namespace vesk
