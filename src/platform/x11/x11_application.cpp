/*
 * Derives applications from window facts in two ways: one gathers a list with one entry per
 * process, the other refines a process's entry with what a single window says. Both treat an empty
 * string like a missing value, so a blank property falls through to the next source.
 */
#include "platform/x11/x11_application.h"

#include <algorithm>
#include <optional>

#include "base/process_name.h"

namespace vesk {
namespace {

template <class Field>
std::optional<std::string> firstOf(const std::vector<const X11WindowFacts*>& windows, int32_t pid,
                                   Field field) {
  for (const X11WindowFacts* w : windows) {
    const std::optional<std::string>& value = w->*field;
    // A window without a pid never matches, since an empty optional is unequal to a number.
    if (w->pid == pid && value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

}  // namespace

Application applicationOf(const X11WindowFacts& window, const Application& process) {
  Application app = process;
  if (auto name = nonEmpty(window.className)) app.applicationName = *name;
  auto bundle = nonEmpty(window.desktopAppId);
  if (!bundle) bundle = nonEmpty(window.classInstance);
  if (bundle) app.bundleIdentifier = *bundle;
  return app;
}

std::vector<Application> applicationsOf(const std::vector<const X11WindowFacts*>& windows) {
  std::vector<Application> apps;
  for (const X11WindowFacts* w : windows) {
    if (!w->pid) continue;
    const int32_t pid = *w->pid;
    auto known = [&](const Application& app) { return app.processID == pid; };
    if (std::any_of(apps.begin(), apps.end(), known)) continue;
    Application app;
    app.processID = pid;
    // Searches all windows of the process, not just this one: if the first has no class and the
    // second has "Editor", the entry is named "Editor".
    auto name = firstOf(windows, pid, &X11WindowFacts::className);
    app.applicationName = name ? *name : processName(pid).value_or("");
    auto bundle = firstOf(windows, pid, &X11WindowFacts::desktopAppId);
    if (!bundle) bundle = firstOf(windows, pid, &X11WindowFacts::classInstance);
    app.bundleIdentifier = bundle.value_or("");
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace vesk
