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
#include <vector>

#include "base/error.h"

namespace vesk {

// True for a UUID's text: 8-4-4-4-12 hex digits.
bool isRestoreToken(std::string_view text);

// The user's token directory; empty when neither XDG_STATE_HOME (absolute)
// nor HOME says where it is.
std::filesystem::path defaultRestoreTokenDirectory();

// What a token restores, as the name of its file: a display by its output's
// name ("Meta-0"), a window by KWin's UUID of it.
std::string displayTokenSource(std::string_view output);
std::string windowTokenSource(std::string_view uuid);

class RestoreTokens {
 public:
  explicit RestoreTokens(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // The token saved for the source (see displayTokenSource), if a well-formed
  // one is.
  std::optional<std::string> load(std::string_view source) const;
  // Whether a well-formed token is saved for any display.
  bool any() const;
  // Saves the token for the source. Fails when it is not a UUID or cannot be
  // written.
  Status save(std::string_view source, std::string_view token) const;
  // Removes the source's token: the portal no longer knows it.
  void forget(std::string_view source) const;
  // Removes the tokens of windows other than these, which are the ones still
  // open: a window's token dies with it.
  void forgetWindowsBut(const std::vector<std::string>& uuids) const;

 private:
  // The source's file: the name's letters, digits, '-' and '_' as they are,
  // every other byte as %XX, so no name can reach outside the directory.
  std::filesystem::path fileOf(std::string_view source) const;

  std::filesystem::path directory_;
};

}  // namespace vesk
