/*
 * Looks up environment variables, either in the live process or in a map that the view owns.
 */
#include "tandrill/clipboard_native/env.hpp"

#include <cstdlib>

namespace tandrill::clipboard_native {

EnvView EnvView::process() {
  return EnvView([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

EnvView EnvView::of(std::map<std::string, std::string, std::less<>> vars) {
  return EnvView([vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<std::string> EnvView::non_empty(std::string_view name) const {
  auto v = get(name);
  // A variable set to nothing counts as unset, so an empty WAYLAND_DISPLAY does not make
  // is_wayland true.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool is_wayland(const EnvView& env) { return env.non_empty("WAYLAND_DISPLAY").has_value(); }

}  // namespace tandrill::clipboard_native
