#include "platform/backend.h"

namespace vesk {

const BackendEntry& firstDetected(std::span<const BackendEntry> table) {
  for (const BackendEntry& entry : table) {
    if (entry.detect()) return entry;
  }
  return table.back();
}

}  // namespace vesk
