/*
 * Runs the source's content query and relabels its failure, keeping the backend's message at the
 * text's end.
 */
#include "inventory/shareable.h"

namespace vesk {

Result<ShareableContent, CommandFailure> shareable(ContentSource& source) {
  auto content = source.shareableContent();
  if (!content) {
    return CommandFailure{"permission",
                          "Vesk needs the Screen Recording permission. " + content.error().message};
  }
  return std::move(content).value();
}

}  // namespace vesk
