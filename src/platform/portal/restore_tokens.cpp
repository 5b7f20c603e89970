/*
 * Keeps one small file per source and hands back only text that isRestoreToken() accepts. Callers
 * build the source's name with displayTokenSource() or windowTokenSource(), and fileOf() turns it
 * into a path, the same for saving, loading and forgetting. The prefixes let any() and
 * forgetWindowsBut() tell displays from windows by file name.
 */
#include "platform/portal/restore_tokens.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/file_system.h"

namespace vesk {
namespace {

constexpr char kSuffix[] = ".token";
constexpr char kDisplayPrefix[] = "display-";
constexpr char kWindowPrefix[] = "window-";
constexpr std::size_t kLongestFile = 64;  // a UUID and a line feed fit well

// The file's token; nothing when it is missing or holds anything else.
std::optional<std::string> readToken(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads 65 bytes at most, however large the file is; a saved token takes 37 with its line feed.
  std::string text(kLongestFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file sets the stream's fail state, yet gcount() still tells how many bytes came in.
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!isRestoreToken(text)) return std::nullopt;
  return text;
}

}  // namespace

bool isRestoreToken(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The groups 8-4-4-4-12 put the dashes at 8, 13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::filesystem::path defaultRestoreTokenDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative path is passed over in favour of HOME, so the place does not depend on the working
  // directory.
  if (state && state[0] == '/') return std::filesystem::path(state) / "vesk-capture";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "state" / "vesk-capture";
  }
  return {};
}

std::filesystem::path RestoreTokens::fileOf(std::string_view source) const {
  std::string name;
  // "Meta-0" stays as it is, while "a/b.c" becomes "a%2Fb%2Ec". '%' itself is escaped to %25, so
  // an escaped name cannot be mistaken for a literal one.
  for (unsigned char c : source) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      name += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the closing zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      name += escaped;
    }
  }
  return directory_ / (name + kSuffix);
}

std::optional<std::string> RestoreTokens::load(std::string_view source) const {
  if (directory_.empty()) return std::nullopt;
  const auto file = fileOf(source);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  auto token = readToken(file);
  if (!token) forget(source);  // malformed: never sent, and the dialog comes back
  return token;
}

std::string displayTokenSource(std::string_view output) {
  return kDisplayPrefix + std::string(output);
}

std::string windowTokenSource(std::string_view uuid) { return kWindowPrefix + std::string(uuid); }

bool RestoreTokens::any() const {
  std::error_code error;
  // With the error code given, a directory that cannot be opened yields no entries, so the answer
  // is false.
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kDisplayPrefix, 0) == 0 && entry.path().extension() == kSuffix &&
        readToken(entry.path())) {
      return true;
    }
  }
  return false;
}

Status RestoreTokens::save(std::string_view source, std::string_view token) const {
  // Checked before anything is touched, so a refused token leaves the saved one in place.
  if (!isRestoreToken(token)) {
    return Error{"The screen-cast portal gave a restore token that is not a UUID."};
  }
  if (directory_.empty()) {
    return Error{"Neither XDG_STATE_HOME nor HOME says where to keep the screen-cast grant."};
  }
  if (Status failed = createDirectories(directory_)) return failed;
  // Only its owner may read which screens were granted, or reuse the grants.
  if (::chmod(directory_.c_str(), 0700) != 0) {
    return Error{"Could not protect " + directory_.string() + "."};
  }
  return writeFileAtomically(fileOf(source), std::string(token) + "\n", 0600);
}

void RestoreTokens::forget(std::string_view source) const {
  std::error_code ignored;
  // A file that is already gone is no error.
  std::filesystem::remove(fileOf(source), ignored);
}

void RestoreTokens::forgetWindowsBut(const std::vector<std::string>& uuids) const {
  std::vector<std::filesystem::path> kept;
  // The names to keep go through fileOf() too, so they compare equal to the escaped names on disk.
  // An empty list removes the tokens of all windows; displays are left alone.
  for (const std::string& uuid : uuids) kept.push_back(fileOf(windowTokenSource(uuid)).filename());
  std::error_code error;
  std::vector<std::filesystem::path> gone;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    const auto name = entry.path().filename();
    if (name.string().rfind(kWindowPrefix, 0) == 0 && entry.path().extension() == kSuffix &&
        std::find(kept.begin(), kept.end(), name) == kept.end()) {
      // Collected first and removed after the loop, so the directory does not change while it is
      // being read.
      gone.push_back(entry.path());
    }
  }
  for (const auto& file : gone) std::filesystem::remove(file, error);
}

}  // namespace vesk
