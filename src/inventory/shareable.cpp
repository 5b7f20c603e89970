#include "inventory/shareable.h"

namespace vesk {

Result<ShareableContent> shareable(ContentSource& source) {
  auto content = source.shareableContent();
  if (content) return content;
  Error error = content.error();
  error.message = "Vesk needs the Screen Recording permission. " + error.message;
  return error;
}

}  // namespace vesk
