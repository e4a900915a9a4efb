#pragma once

// Reading one command argument with the bridge's plain-string errors:
// "invalid args `{key}` for command `{name}`: {cause}".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrill/shell/app.hpp"

namespace tandrill::shell::args {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause);

// The value under `key`: the missing-key and bytes-payload errors otherwise.
std::expected<const Value*, std::string> value(const Invocation& inv, std::string_view key);

std::expected<bool, std::string> boolean(const Invocation& inv, std::string_view key);
std::expected<std::string, std::string> string(const Invocation& inv, std::string_view key);
// The reader of an i8 ("invalid value: integer `300`, expected i8").
base::json::Result<std::int8_t> read_i8(const base::json::Node& n);
std::expected<std::int8_t, std::string> i8(const Invocation& inv, std::string_view key);
std::expected<std::uint32_t, std::string> u32(const Invocation& inv, std::string_view key);
std::expected<std::vector<std::string>, std::string> strings(const Invocation& inv, std::string_view key);
// One of `words`, as its index.
std::expected<std::size_t, std::string> variant(const Invocation& inv, std::string_view key,
                                                std::span<const std::string_view> words);

}  // namespace tandrill::shell::args
