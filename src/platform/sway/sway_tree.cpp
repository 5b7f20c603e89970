#include "platform/sway/sway_tree.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::json;

// The scratchpad lives on an output of its own that is never shown.
constexpr std::string_view kScratchpadOutput = "__i3";

std::string text(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Rect rectOf(const Json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return {};
  return Rect{it->value("x", 0.0), it->value("y", 0.0), it->value("width", 0.0),
              it->value("height", 0.0)};
}

// The node's children as front-to-back as sway shows them: its `focus` list
// names tiled and floating children most recently focused first.
std::vector<const Json*> byFocus(const Json& node, const char* key) {
  std::vector<const Json*> children;
  auto list = node.find(key);
  if (list == node.end() || !list->is_array()) return children;
  for (const Json& child : *list) children.push_back(&child);
  auto focus = node.find("focus");
  if (focus == node.end() || !focus->is_array()) return children;
  auto rank = [&](const Json* child) {
    auto id = child->value("id", std::int64_t{-1});
    for (std::size_t i = 0; i < focus->size(); ++i) {
      if ((*focus)[i].is_number_integer() && (*focus)[i].get<std::int64_t>() == id) return i;
    }
    return focus->size();
  };
  std::stable_sort(children.begin(), children.end(),
                   [&](const Json* a, const Json* b) { return rank(a) < rank(b); });
  return children;
}

bool isWindow(const Json& node) {
  // A view has a pid or a shell; plain containers only group other nodes.
  return node.contains("shell") || node.contains("app_id") || node.contains("window_properties");
}

void addWindow(const Json& node, const std::string& output, std::vector<SwayWindow>& out) {
  SwayWindow window;
  window.id = node.value("id", std::int64_t{0});
  window.title = text(node, "name");
  window.appId = text(node, "app_id");
  if (auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
    window.x11Class = text(*props, "class");
    window.x11Instance = text(*props, "instance");
  }
  if (auto pid = node.find("pid"); pid != node.end() && pid->is_number_integer()) {
    window.pid = pid->get<std::int32_t>();
  }
  // `rect` is the window without its title bar, which `deco_rect` describes
  // (height 0 without one); the frame includes the decorations, as on X11.
  Rect rect = rectOf(node, "rect");
  const double title = rectOf(node, "deco_rect").height;
  window.frame = Rect{rect.x, rect.y - title, rect.width, rect.height + title};
  window.visible = node.value("visible", false);
  window.output = output;
  out.push_back(std::move(window));
}

void walk(const Json& node, const std::string& output, std::vector<SwayWindow>& out);

// A view is a leaf; any other node groups windows and is walked.
void visit(const Json& child, const std::string& output, std::vector<SwayWindow>& out) {
  const auto nested = child.find("nodes");
  const bool leaf = nested == child.end() || !nested->is_array() || nested->empty();
  if (leaf && isWindow(child)) {
    addWindow(child, output, out);
  } else {
    walk(child, output, out);
  }
}

void walk(const Json& node, const std::string& output, std::vector<SwayWindow>& out) {
  // Floating windows lie above the tiled ones; among them the last is on top.
  if (auto floating = node.find("floating_nodes"); floating != node.end() && floating->is_array()) {
    for (auto it = floating->rbegin(); it != floating->rend(); ++it) visit(*it, output, out);
  }
  for (const Json* child : byFocus(node, "nodes")) visit(*child, output, out);
}

Result<Json> parseRoot(std::string_view json) {
  Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object() || text(root, "type") != "root") {
    return Error{"sway's tree is not readable."};
  }
  return root;
}

// Every window of the tree, the scratchpad's too when asked for.
std::vector<SwayWindow> windowsOf(const Json& root, bool withScratchpad) {
  std::vector<SwayWindow> windows;
  for (const Json* output : byFocus(root, "nodes")) {
    const std::string name = text(*output, "name");
    if (name == kScratchpadOutput && !withScratchpad) continue;
    walk(*output, name, windows);
  }
  return windows;
}

}  // namespace

Result<std::vector<SwayWindow>> parseSwayTree(std::string_view json) {
  auto root = parseRoot(json);
  if (!root) return root.error();
  return windowsOf(root.value(), false);
}

Result<SwayWindowPlace> findSwayWindow(std::string_view json, std::int64_t id) {
  auto root = parseRoot(json);
  if (!root) return root.error();
  for (SwayWindow& window : windowsOf(root.value(), true)) {
    if (window.id != id) continue;
    if (window.output == kScratchpadOutput)
      return SwayWindowPlace{SwayWindowPlace::State::stashed, {}};
    return SwayWindowPlace{SwayWindowPlace::State::placed, std::move(window)};
  }
  return SwayWindowPlace{};
}

}  // namespace vesk
