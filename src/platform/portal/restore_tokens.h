#pragma once
// The restore tokens the screen-cast portal hands back, kept so that a later
// recording of the same source starts without the dialog: one file per source
// in a directory of the user's own ($XDG_STATE_HOME/vesk-capture, else
// ~/.local/state/vesk-capture), made 0700, each file 0600 from its start and
// replaced atomically. A token is a UUID; anything else read back is removed,
// never sent (the portal refuses any other text outright).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesk {

// True for a UUID's text: 8-4-4-4-12 hex digits.
bool isRestoreToken(std::string_view text);

// The user's token directory; empty when neither XDG_STATE_HOME (absolute)
// nor HOME says where it is.
std::filesystem::path defaultRestoreTokenDirectory();

class RestoreTokens {
 public:
  explicit RestoreTokens(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // The token saved for the source (a name of the display system's, such as
  // an output's "Meta-0"), if a well-formed one is.
  std::optional<std::string> load(std::string_view source) const;
  // Whether any well-formed token is saved.
  bool any() const;
  // Saves the token for the source. Fails when it is not a UUID or cannot be
  // written.
  Status save(std::string_view source, std::string_view token) const;
  // Removes the source's token: the portal no longer knows it.
  void forget(std::string_view source) const;

 private:
  // The source's file: the name's letters, digits, '-' and '_' as they are,
  // every other byte as %XX, so no name can reach outside the directory.
  std::filesystem::path fileOf(std::string_view source) const;

  std::filesystem::path directory_;
};

}  // namespace vesk
