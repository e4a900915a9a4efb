/*
 * Builds the registry of enabled native format handlers from a list of requested ids. All handlers
 * are first checked and put in dependency order, requested or not, so a duplicate id, unknown id
 * or cycle fails the whole build. The ordered list is then filtered by the request, and a
 * requested handler whose dependency is not enabled is recorded as disabled instead.
 */
#include <algorithm>
#include <cstdlib>

#include "tandrill/base/log.hpp"
#include "tandrill/copy_detection/services/native_format/build_registry.hpp"
#include "tandrill/copy_detection/services/native_format/config.hpp"
#include "tandrill/copy_detection/services/native_format/handlers.hpp"
#include "tandrill/copy_detection/services/native_format/registry.hpp"

namespace tandrill::copy_detection::services::native_format {

namespace build_registry {

// Depth-first visit that appends an id after its dependencies, so visiting office-word appends
// html first. An id without a mark is new, InVisit means it is on the current path, and Done means
// it is already in the order.
std::expected<void, std::string> visit(std::string_view id, const HandlersById& handlers, Marks& marks,
                                       std::vector<std::string>& order) {
  if (const auto mark = marks.find(id); mark != marks.end()) {
    if (mark->second == Mark::InVisit) return std::unexpected("Native format dependency cycle at " + std::string(id));
    return {};
  }
  // Marked before the recursion, so that a cycle such as a, b, a meets the InVisit mark and ends
  // in an error instead of recursing without end.
  marks.emplace(std::string(id), Mark::InVisit);
  const auto handler = handlers.find(id);
  if (handler == handlers.end()) return std::unexpected("Unknown native format handler: " + std::string(id));
  for (const auto dependency : handler->second->depends_on()) {
    if (auto r = visit(dependency, handlers, marks, order); !r) return r;
  }
  marks.find(id)->second = Mark::Done;
  order.emplace_back(id);
  return {};
}

}  // namespace build_registry

namespace registry {

// Visits start in this order, so it decides the order of handlers that do not depend on each
// other.
std::vector<std::unique_ptr<contract::FormatHandler>> builtin_handlers() {
  std::vector<std::unique_ptr<contract::FormatHandler>> out;
  out.push_back(std::make_unique<plain_text::Handler>());
  out.push_back(std::make_unique<image::Handler>());
  out.push_back(std::make_unique<html::Handler>());
  out.push_back(std::make_unique<rtf::Handler>());
  out.push_back(std::make_unique<tsv_table::Handler>());
  out.push_back(std::make_unique<excalidraw::Handler>());
  out.push_back(std::make_unique<office_word::Handler>());
  out.push_back(std::make_unique<office_excel::Handler>());
  out.push_back(std::make_unique<figma::Handler>());
  return out;
}

std::expected<contract::Registry, std::string> build(std::vector<std::unique_ptr<contract::FormatHandler>> handlers,
                                                     const std::vector<std::string>& request) {
  build_registry::HandlersById by_id;
  std::vector<std::string> ids;
  for (const auto& h : handlers) {
    // The map borrows raw pointers while the vector keeps ownership.
    if (!by_id.emplace(std::string(h->id()), h.get()).second) {
      return std::unexpected("Duplicate native format handler: " + std::string(h->id()));
    }
    ids.emplace_back(h->id());
  }
  // Needs a pass of its own, as a handler may depend on one that comes later in the vector.
  for (const auto& h : handlers) {
    for (const auto dependency : h->depends_on()) {
      if (!by_id.contains(dependency)) {
        return std::unexpected("Native format " + std::string(h->id()) + " depends on unknown handler " +
                               std::string(dependency));
      }
    }
  }
  for (const auto& id : request) {
    if (!by_id.contains(id)) return std::unexpected("Unknown native format handler: " + id);
  }

  build_registry::Marks marks;
  std::vector<std::string> order;
  for (const auto& id : ids) {
    if (auto r = build_registry::visit(id, by_id, marks, order); !r) return std::unexpected(r.error());
  }

  contract::Registry out;
  // Looks only at handlers accepted so far. That suffices because dependencies come first in the
  // order, and it makes disabling spread to dependents.
  const auto enabled = [&out](std::string_view id) {
    return std::any_of(out.handlers.begin(), out.handlers.end(), [id](const auto& h) { return h->id() == id; });
  };
  for (const auto& id : order) {
    // Handlers that were not requested are left out silently and do not appear in the disabled
    // list.
    if (std::find(request.begin(), request.end(), id) == request.end()) continue;
    // Handlers already moved into the registry leave null pointers behind, hence the test before
    // id() is called.
    auto owner = std::find_if(handlers.begin(), handlers.end(), [&id](const auto& h) { return h && h->id() == id; });
    const auto deps = (*owner)->depends_on();
    const auto missing = std::find_if(deps.begin(), deps.end(), [&](std::string_view d) { return !enabled(d); });
    // A request for excalidraw alone stops here with "dependency plain-text is disabled"; only the
    // first missing dependency is named.
    if (missing == deps.end()) {
      out.handlers.push_back(std::move(*owner));
      continue;
    }
    std::string reason = "dependency " + std::string(*missing) + " is disabled";
    base::log::warn(kLogTarget, "Native format " + id + " disabled: " + reason);
    out.disabled.emplace_back(id, std::move(reason));
  }
  return out;
}

std::expected<contract::Registry, std::string> registry_from_value(std::optional<std::string_view> value) {
  return build(builtin_handlers(), config::parse_native_formats(value));
}

std::expected<contract::Registry, std::string> registry_from_env() {
  const char* value = std::getenv(std::string(config::kVariable).c_str());
  // An unset variable selects the default formats, while one set to nothing requests none.
  return registry_from_value(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace registry

}  // namespace tandrill::copy_detection::services::native_format
