/*
 * Checks the on-disk store of restore tokens: one file per source, named from the source's kind
 * and its escaped name, in a directory the caller chooses. The tests save, load and forget through
 * RestoreTokens, then look at the file system itself for names, modes and leftovers. save returns
 * an error or nothing, so EXPECT_TRUE on it expects a failure; load returns nothing where no valid
 * token is stored.
 */
#include "platform/portal/restore_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace vesk {
namespace {

const std::string meta0 = displayTokenSource("Meta-0");

namespace fs = std::filesystem;

constexpr char kToken[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kOther[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and sticky,
  // so the result compares directly with 0700 or 0600.
  return st.st_mode & 07777;
}

struct RestoreTokensTest : ::testing::Test {
  fs::path root;
  void SetUp() override {
    // The process id keeps test processes that run at once out of each other's directory.
    root = fs::temp_directory_path() / ("vesk-tokens-" + std::to_string(::getpid()));
    // A process that died before TearDown may have left files under the same id.
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(RestoreTokensTest, OnlyUuidsAreTokens) {
  EXPECT_TRUE(isRestoreToken(kToken));
  EXPECT_TRUE(isRestoreToken("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  for (const char* text :
       {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bxd9cb-469f-a165-70867728950e",
        "0f8fad5b-d9cb-469f-a165-70867728950g", "../../etc/passwd"}) {
    EXPECT_FALSE(isRestoreToken(text)) << text;
  }
}

TEST_F(RestoreTokensTest, SavedPrivatelyPerDisplayAndReplaced) {
  const RestoreTokens tokens(root / "state" / "vesk-capture");
  EXPECT_FALSE(tokens.any());
  EXPECT_EQ(tokens.load(meta0), std::nullopt);
  ::umask(022);
  ASSERT_EQ(tokens.save(meta0, kToken), std::nullopt);
  // Under a umask of 022 the usual creation modes would come out as 0755 and 0644, so these values
  // show that access is narrowed explicitly.
  EXPECT_EQ(modeOf(root / "state" / "vesk-capture"), 0700u);
  EXPECT_EQ(modeOf(root / "state" / "vesk-capture" / "display-Meta-0.token"), 0600u);
  EXPECT_EQ(tokens.load(meta0), kToken);
  EXPECT_EQ(tokens.load(displayTokenSource("Meta-1")), std::nullopt);
  EXPECT_TRUE(tokens.any());
  ASSERT_EQ(tokens.save(meta0, kOther), std::nullopt);
  EXPECT_EQ(tokens.load(meta0), kOther);
  // Nothing but the token file is left behind by the replacement.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(root / "state" / "vesk-capture")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  tokens.forget(meta0);
  EXPECT_EQ(tokens.load(meta0), std::nullopt);
  EXPECT_FALSE(tokens.any());
}

TEST_F(RestoreTokensTest, ANameCannotReachOutsideTheDirectory) {
  const RestoreTokens tokens(root / "tokens");
  ASSERT_EQ(tokens.save(displayTokenSource("../../escape/x"), kToken), std::nullopt);
  EXPECT_EQ(tokens.load(displayTokenSource("../../escape/x")), kToken);
  EXPECT_TRUE(fs::exists(root / "tokens" / "display-%2E%2E%2F%2E%2E%2Fescape%2Fx.token"));
  EXPECT_FALSE(fs::exists(root / "escape"));
}

TEST_F(RestoreTokensTest, MalformedTokensAreDiscardedAndNeverSaved) {
  const RestoreTokens tokens(root);
  EXPECT_TRUE(tokens.save(meta0, "not-a-uuid"));
  EXPECT_FALSE(fs::exists(root / "display-Meta-0.token"));
  fs::create_directories(root);
  // The second text is one byte too long and the third holds two valid tokens on two lines;
  // neither may be cut down to its valid start.
  for (const std::string& text : {std::string("garbage\n"), std::string(kToken) + "x",
                                  std::string(kToken) + "\n" + kOther, std::string(4096, 'a')}) {
    SCOPED_TRACE(text.substr(0, 40));
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is read.
    std::ofstream(root / "display-Meta-0.token") << text;
    EXPECT_FALSE(tokens.any());
    EXPECT_EQ(tokens.load(meta0), std::nullopt);
    EXPECT_FALSE(fs::exists(root / "display-Meta-0.token"));
  }
  std::ofstream(root / "display-Meta-0.token") << kToken << "\n";
  EXPECT_EQ(tokens.load(meta0), kToken);
}

TEST_F(RestoreTokensTest, WindowTokensAreNoGrantOfADisplayAndDieWithTheirWindows) {
  const RestoreTokens tokens(root);
  const std::string open = "{0e1f3f2c-6a0a-4c55-9b6c-1d2e3f405162}";
  const std::string closed = "{7a3b5c1d-0000-4c55-9b6c-1d2e3f405162}";
  ASSERT_EQ(tokens.save(windowTokenSource(open), kToken), std::nullopt);
  ASSERT_EQ(tokens.save(windowTokenSource(closed), kOther), std::nullopt);
  EXPECT_TRUE(fs::exists(root / "window-%7B0e1f3f2c-6a0a-4c55-9b6c-1d2e3f405162%7D.token"));
  // A window's grant says nothing of whether a display may be filmed.
  EXPECT_FALSE(tokens.any());
  ASSERT_EQ(tokens.save(meta0, kToken), std::nullopt);
  // Takes the ids of the windows still open, not token sources. The display's token survives
  // although it is not listed.
  tokens.forgetWindowsBut({open});
  EXPECT_EQ(tokens.load(windowTokenSource(open)), kToken);
  EXPECT_EQ(tokens.load(windowTokenSource(closed)), std::nullopt);
  EXPECT_EQ(tokens.load(meta0), kToken);
}

TEST_F(RestoreTokensTest, TheDirectoryFollowsXdgStateHomeElseHome) {
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const char* savedHome = std::getenv("HOME");
  // Copied now because setenv and unsetenv may invalidate what getenv returned; the two pointers
  // serve below only to tell whether a variable was set.
  const std::string state = savedState ? savedState : "", home = savedHome ? savedHome : "";
  ::setenv("XDG_STATE_HOME", "/s", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(defaultRestoreTokenDirectory(), fs::path("/s/vesk-capture"));
  ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(defaultRestoreTokenDirectory(), fs::path("/h/.local/state/vesk-capture"));
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(defaultRestoreTokenDirectory(), fs::path());
  // With neither variable set the directory is the empty path, and saving there must report an
  // error.
  EXPECT_TRUE(RestoreTokens(defaultRestoreTokenDirectory()).save(meta0, kToken));
  if (savedState) ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace vesk
