/*
 * Lists KWin's windows by having KWin run a small script that calls back over D-Bus.
 * readKWinWindows writes the script to a temporary folder, loads and runs it, then waits on its
 * own connection for the JSON. parseKWinWindows turns that into windows ordered front to back, and
 * addKWinWindows puts them into the shareable content under ids hashed from their UUIDs. The
 * folder and the loaded script belong to local objects, so each early return cleans up what exists
 * by then.
 */
#include "platform/kde/kwin_windows.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/poll_timeout.h"
#include "base/process_name.h"
#include "platform/gdbus/session_bus.h"

namespace vesk {
namespace {

constexpr char kKWin[] = "org.kde.KWin";
constexpr char kScripting[] = "org.kde.kwin.Scripting";
// The interface the script calls back on; only this connection serves it.
constexpr char kListing[] = "org.vesk.capture.KWinWindows";
// A script runs within milliseconds of being started.
constexpr auto kAnswerTimeout = std::chrono::seconds(1);

// Ordinary windows only: the desktop, panels, menus and notifications are no
// windows a person films. The stacking order puts the frontmost last.
constexpr char kListingScript[] = R"((function () {
  var windows = [];
  var list = workspace.clientList();
  for (var i = 0; i < list.length; i++) {
    var w = list[i];
    if (!w.normalWindow && !w.dialog) continue;
    var g = w.frameGeometry;
    windows.push({
      id: w.internalId.toString(), title: String(w.caption), class: String(w.resourceClass),
      name: String(w.resourceName), pid: w.pid, x: g.x, y: g.y, width: g.width,
      height: g.height, minimized: !!w.minimized,
      onDesktop: !!w.onAllDesktops || w.desktop == workspace.currentDesktop,
      stacking: typeof w.stackingOrder == "number" ? w.stackingOrder : i
    });
  }
  callDBus(CALLER, "/", LISTING, "Deliver", JSON.stringify(windows));
})();
)";

// A folder of our own for the script's file, removed with what it holds.
class ScriptFolder {
 public:
  static Result<ScriptFolder> create() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "vesk-kwin-XXXXXX");
    // On an error the path comes back empty, which would make the pattern relative to the working
    // directory.
    if (error) pattern = "/tmp/vesk-kwin-XXXXXX";
    // mkdtemp overwrites the six X's in place, so the pattern afterwards is the real folder's
    // path. The folder is open to its owner alone.
    if (!::mkdtemp(pattern.data())) {
      return Error{std::string("A folder for KWin's script could not be made: ") +
                   std::strerror(errno)};
    }
    return ScriptFolder(pattern);
  }
  // The source is left with an empty path; otherwise its destructor would delete the folder while
  // the new object still uses it.
  ScriptFolder(ScriptFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~ScriptFolder() {
    // The overload with an error code is used so that a failed removal does not throw out of a
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScriptFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Unloads the script by its name when it goes, whatever happened meanwhile.
struct LoadedScript {
  // Borrowed: the bus must outlive this object, whose destructor still makes a call on it.
  SessionBus& bus;
  std::string name;
  ~LoadedScript() {
    (void)bus.call(kKWin, "/Scripting", kScripting, "unloadScript",
                   g_variant_new("(s)", name.c_str()), "(b)", "Unloading KWin's script");
  }
};

// Gives the unique name (of the form ":1.42") behind a well-known one. Messages carry the unique
// name as their sender, so that is what an answer has to be compared with.
Result<std::string> ownerOf(SessionBus& bus, const char* name) {
  auto reply = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetNameOwner", g_variant_new("(s)", name), "(s)", "Finding KWin");
  if (!reply) return reply.error();
  const gchar* owner = nullptr;
  g_variant_get(reply.value().get(), "(&s)", &owner);
  return std::string(owner);
}

// This and the two readers below never fail: a missing key or a value of another type gives 0, an
// empty string or false. A pid sent as the string "12" therefore reads as 0.
double number(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0;
}

std::string text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

bool flag(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

bool kwinOnBus(SessionBus& bus) {
  auto reply = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameHasOwner", g_variant_new("(s)", kKWin), "(b)", "Looking for KWin");
  // GLib writes a gboolean, which is an int, so a plain bool would be too small. It stays FALSE
  // when the call fails, so an unreachable bus counts as having no KWin.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.value().get(), "(b)", &owned);
  return owned;
}

Result<std::vector<KWinWindow>> readKWinWindows(SessionBus& bus) {
  // Looked up before the script runs, to have a sender to match. If KWin restarts in between, its
  // answer comes from another unique name and the wait below times out.
  auto kwin = ownerOf(bus, kKWin);
  if (!kwin) return kwin.error();
  auto folder = ScriptFolder::create();
  if (!folder) return folder.error();
  const std::filesystem::path file = folder.value().path() / "windows.js";
  {
    // The names are bus names and our own constant: quoted, they stay text.
    std::ofstream out(file);
    // With the unique name ":1.87" the file begins: var CALLER = ":1.87", LISTING =
    // "org.vesk.capture.KWinWindows"; and the listing script follows.
    out << "var CALLER = " << nlohmann::json(bus.uniqueName()).dump()
        << ", LISTING = " << nlohmann::json(kListing).dump() << ";\n"
        << kListingScript;
    // KWin opens the file by its path, so the text has to leave the stream's buffer before the
    // load. The flush also brings out an earlier failure to open or write.
    if (!out.flush()) return Error{"KWin's script could not be written to " + file.string() + "."};
  }

  // Served before the script is run, as its callback can arrive before the reply to "run" does.
  bus.serve(kListing);
  // One name per load, so a script of ours that KWin still holds is no obstacle.
  const std::string name = "vesk-capture-" + file.parent_path().filename().string();
  auto loaded = bus.call(kKWin, "/Scripting", kScripting, "loadScript",
                         g_variant_new("(ss)", file.c_str(), name.c_str()), "(i)",
                         "Loading a script into KWin");
  if (!loaded) return loaded.error();
  // Made right after the load succeeded, so the returns below all unload the script, the one for a
  // negative id included. Being declared after the folder, it goes first: the script is unloaded,
  // then its file is removed.
  LoadedScript unload{bus, name};
  gint32 id = -1;
  g_variant_get(loaded.value().get(), "(i)", &id);
  if (id < 0) return Error{"KWin did not load the script that lists its windows."};
  // A loaded script is the object /<id>.
  const std::string path = "/" + std::to_string(id);
  auto ran = bus.call(kKWin, path.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr,
                      "Running KWin's script");
  if (!ran) return ran.error();

  // The second is counted from here, so a slow load does not use it up.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  for (;;) {
    for (const BusMessage& message : bus.takeMessages()) {
      // Only KWin's answer counts: any client of the bus could call us.
      if (message.interface != kListing || message.member != "Deliver" ||
          message.sender != kwin.value() || !message.body ||
          !g_variant_is_of_type(message.body.get(), G_VARIANT_TYPE("(s)"))) {
        // A message that does not fit is dropped and the wait goes on, so another client can
        // neither answer for KWin nor make the listing fail. The type is checked above because
        // g_variant_get needs a body of exactly that shape.
        continue;
      }
      const gchar* json = nullptr;
      g_variant_get(message.body.get(), "(&s)", &json);
      // The text is borrowed from the message's body, so it is parsed while the message is still
      // alive.
      return parseKWinWindows(json);
    }
    // Checked after the messages were taken, so an answer that came in during the last poll still
    // counts.
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{"KWin did not list its windows within a second."};
    }
    pollfd fd{bus.fd(), POLLIN, 0};
    // The result matters for errors alone: after a timeout, a wakeup or an interruption the loop
    // takes what arrived and looks at the clock again.
    if (::poll(&fd, 1, pollTimeout(deadline)) < 0 && errno != EINTR) {
      return Error{std::string("KWin's windows could not be waited for: ") + std::strerror(errno)};
    }
  }
}

Result<std::vector<KWinWindow>> parseKWinWindows(std::string_view json) {
  // With exceptions turned off, broken JSON gives a discarded value, which is no array and so
  // fails the next check.
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_array()) return Error{"KWin's list of windows is not a list."};
  std::vector<std::pair<double, KWinWindow>> stacked;
  for (const auto& item : parsed) {
    if (!item.is_object()) return Error{"KWin's list of windows holds something else."};
    KWinWindow window;
    window.uuid = text(item, "id");
    // The id is the one field a window cannot do without, since its window id is computed from it.
    // One such entry fails the whole list.
    if (window.uuid.empty()) return Error{"KWin listed a window without its id."};
    window.title = text(item, "title");
    window.resourceClass = text(item, "class");
    window.resourceName = text(item, "name");
    window.pid = static_cast<std::int32_t>(number(item, "pid"));
    window.frame =
        Rect{number(item, "x"), number(item, "y"), number(item, "width"), number(item, "height")};
    // A missing "onDesktop" reads as false and hides the window, while a missing "minimized"
    // counts as not minimized.
    window.shown = !flag(item, "minimized") && flag(item, "onDesktop");
    stacked.emplace_back(number(item, "stacking"), std::move(window));
  }
  // Higher stacking means nearer the front: A, B and C with 0, 2 and 1 come out as B, C, A. Equal
  // values keep the order in which KWin listed them.
  std::stable_sort(stacked.begin(), stacked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<KWinWindow> windows;
  for (auto& [_, window] : stacked) windows.push_back(std::move(window));
  return windows;
}

std::uint32_t kwinWindowID(std::string_view uuid) {
  // FNV-1a: a UUID's 122 random bits folded into 32.
  std::uint32_t hash = 2166136261u;
  // Bytes are taken as unsigned, so one above 127 is not sign-extended into the upper bits. The
  // product wraps at 32 bits by design: the single letter "a" gives 3826002220.
  for (unsigned char c : uuid) {
    hash ^= c;
    hash *= 16777619u;
  }
  // A hash of 0 is moved to 1, which keeps 0 out of the ids.
  return hash != 0 ? hash : 1;
}

void addKWinWindows(const std::vector<KWinWindow>& windows, ShareableContent& content) {
  for (const KWinWindow& kwin : windows) {
    Window window;
    window.windowID = kwinWindowID(kwin.uuid);
    window.frame = kwin.frame;
    window.title = kwin.title;
    window.isOnScreen = kwin.shown;
    // A window whose process is unknown is still added, just without an owning application.
    if (kwin.pid > 0) {
      Application app;
      app.processID = kwin.pid;
      // The process is looked up by pid only when the window has no class; if that gives nothing
      // either, the name stays empty.
      app.applicationName =
          !kwin.resourceClass.empty() ? kwin.resourceClass : processName(kwin.pid).value_or("");
      app.bundleIdentifier = kwin.resourceClass;
      window.owningApplication = app;
    }
    addWindow(content, std::move(window));
  }
}

}  // namespace vesk
