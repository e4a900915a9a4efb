#pragma once

// Template bodies of json.hpp; included at its end.

#include <string>
#include <utility>
#include <vector>

namespace tandrill::base::json {

template <class T, class M, class F>
Field<T> field(std::string_view name, M T::*member, F read, Presence presence) {
  Field<T> f;
  f.name = name;
  f.presence = presence;
  f.read = [member, read = std::move(read)](const Node& n, T& out) -> Result<void> {
    auto v = read(n);
    if (!v) return std::unexpected(std::move(v.error()));
    out.*member = std::move(*v);
    return {};
  };
  return f;
}

template <class T>
Result<T> Record<T>::read(const Node& n, T initial) const {
  T out = std::move(initial);
  const auto take_default = [&](const Field<T>& f) {
    if (f.set_default) f.set_default(out);
  };

  if (n.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t i = 0; i < n.size(); ++i) {
      const std::string& key = n.key(i);
      std::size_t f = 0;
      while (f < fields.size() && fields[f].name != key) ++f;
      if (f == fields.size()) {
        if (!deny_unknown) continue;
        std::vector<std::string_view> names;
        names.reserve(fields.size());
        for (const auto& fd : fields) names.push_back(fd.name);
        return std::unexpected(n.key_error(i, unknown_field(key, names)));
      }
      // Text never gets here (the parser refuses repeated keys first), and
      // a parsed value cannot hold a key twice; kept for completeness.
      if (seen[f]) return std::unexpected(n.key_error(i, duplicate_field(key)));
      seen[f] = true;
      const Node member = n.member(i);
      if (fields[f].presence == Presence::Optional && member.is_null()) continue;
      if (auto r = fields[f].read(member, out); !r) return std::unexpected(std::move(r.error()));
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (seen[f]) continue;
      switch (fields[f].presence) {
        case Presence::Required:
          return std::unexpected(n.error_at_end(missing_field(fields[f].name)));
        case Presence::Default:
          take_default(fields[f]);
          break;
        case Presence::Optional:
          break;
      }
    }
    return out;
  }

  if (allow_array && n.is_array()) {
    const std::size_t len = n.size();
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f >= len) {
        if (fields[f].presence == Presence::Default) {
          take_default(fields[f]);
          continue;
        }
        return std::unexpected(
            n.error_at_end(invalid_length(f, elements_expectation(expecting, fields.size()))));
      }
      const Node element = n.element(f);
      if (fields[f].presence == Presence::Optional && element.is_null()) continue;
      if (auto r = fields[f].read(element, out); !r) return std::unexpected(std::move(r.error()));
    }
    if (len > fields.size()) {
      if (n.from_text()) return std::unexpected(n.element(fields.size()).error_at_start("trailing characters"));
      return std::unexpected(n.error(invalid_length(len, "fewer elements in array")));
    }
    return out;
  }

  return std::unexpected(n.error(invalid_type(n.value(), expecting)));
}

template <class F>
auto required_arg(const Invocation& inv, std::string_view key, F&& read)
    -> std::expected<typename std::invoke_result_t<F, const Node&>::value_type, std::string> {
  if (inv.bytes_payload) {
    return std::unexpected(invalid_args(inv.command, key, detail::bytes_payload(inv.command, key)));
  }
  const Value* v = detail::find_arg(inv.args, key);
  if (!v) return std::unexpected(invalid_args(inv.command, key, detail::missing_key(inv.command, key)));
  auto r = std::forward<F>(read)(Node(*v));
  if (!r) return std::unexpected(invalid_args(inv.command, key, r.error().message));
  return std::move(*r);
}

template <class F>
auto optional_arg(const Invocation& inv, std::string_view key, F&& read)
    -> std::expected<std::optional<typename std::invoke_result_t<F, const Node&>::value_type>,
                     std::string> {
  using T = typename std::invoke_result_t<F, const Node&>::value_type;
  if (inv.bytes_payload) {
    return std::unexpected(invalid_args(inv.command, key, detail::bytes_payload(inv.command, key)));
  }
  const Value* v = detail::find_arg(inv.args, key);
  if (!v || v->is_null()) return std::optional<T>{};
  auto r = std::forward<F>(read)(Node(*v));
  if (!r) return std::unexpected(invalid_args(inv.command, key, r.error().message));
  return std::optional<T>(std::move(*r));
}

}  // namespace tandrill::base::json
