/*
 * Chooses the row of a backend table: a forced name is looked up without probing, and otherwise
 * detect() is asked row by row until one says yes.
 */
#include "platform/backend.h"

#include <string>

namespace vesk {

const BackendEntry& firstDetected(std::span<const BackendEntry> table) {
  for (const BackendEntry& entry : table) {
    if (entry.detect()) return entry;
  }
  return table.back();
}

Result<const BackendEntry*> pickBackend(std::span<const BackendEntry> table,
                                        std::optional<std::string_view> forced) {
  // The result points into the table's own storage, which must outlive it.
  if (!forced || forced->empty()) return &firstDetected(table);
  std::string names;
  for (const BackendEntry& entry : table) {
    if (entry.name == *forced) return &entry;
    names += (names.empty() ? "" : ", ") + std::string(entry.name);
  }
  return Error{"VESK_BACKEND names no backend of this build: \"" + std::string(*forced) +
               "\" (it has " + names + ")."};
}

}  // namespace vesk
