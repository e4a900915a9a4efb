#pragma once
// A read-only view of the environment. Functions that consult variables take
// one, so tests hand in their own values instead of calling setenv while
// other threads run.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tandrill::clipboard_native {

class EnvView {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view)>;
  explicit EnvView(Lookup lookup) : lookup_(std::move(lookup)) {}

  // The process environment.
  static EnvView process();
  // Exactly these variables and no others.
  static EnvView of(std::map<std::string, std::string, std::less<>> vars);

  std::optional<std::string> get(std::string_view name) const { return lookup_(name); }
  // Set and not empty.
  std::optional<std::string> non_empty(std::string_view name) const;

 private:
  Lookup lookup_;
};

// The clipboard primitives take the session as Wayland exactly when this
// variable is set and not empty.
bool is_wayland(const EnvView& env);

}  // namespace tandrill::clipboard_native
