#pragma once

// The history file's schema and the runner that brings an older file to the
// current version. Files must stay interchangeable with other writers of this
// format, so every batch is executed with exactly its fixed text.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tandrill/store/error.hpp"
#include "tandrill/store/rev.hpp"
#include "tandrill/store/sql.hpp"

namespace tandrill::schema {

inline constexpr std::int64_t kCurrentVersion = 18;

using StepFunction = store::StoreResult<void> (*)(store::sql::Connection&);

// One part of a step: a batch executed as a whole, or a step function.
struct StepPart {
  std::string_view batch;
  StepFunction function = nullptr;
};

struct Step {
  std::span<const StepPart> parts;
};

// The 18 steps; steps()[n - 1] takes a file from version n - 1 towards n.
std::span<const Step> steps();
// Runs the parts of one step in order, stopping at the first failure.
store::StoreResult<void> run_step(store::sql::Connection& conn, const Step& step);

// Brings the file to version 18 in one immediate transaction; a file already
// at 18 is left without beginning one. Storage, Corrupt or NewerSchema.
store::StoreResult<void> migrate(store::sql::Connection& conn);

// Rewrites every copy revision into the fixed-width form.
store::StoreResult<void> pad_revs(store::sql::Connection& conn);
// Removes collections.scope_group_id when it is there.
store::StoreResult<void> drop_scope_group_id(store::sql::Connection& conn);
// The greatest revision among the copies, live or tombstoned; Corrupt when
// one is not in the fixed-width form.
store::StoreResult<std::optional<store::Rev>> newest_rev(store::sql::Connection& conn);

// The text in double quotes with JSON-style escapes, for error messages.
std::string quote(std::string_view text);

}  // namespace tandrill::schema
