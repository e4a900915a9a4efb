#pragma once

// The start-up hook and what it prepares.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "startup/services.hpp"
#include "state/app_state.hpp"
#include "tandrill/shell/plugins.hpp"

namespace tandrill::state {

struct SetupDeps {
  std::shared_ptr<startup::Services> services;
  std::shared_ptr<shell::dialog::DialogProvider> dialogs;
  std::string site_origin;  // the download page is <site origin>/download/
  // Called once the update dialog's answer has been acted on.
  std::function<void()> update_answered = {};
};

std::expected<AppState, std::string> init_state(shell::App& app, startup::Services& services);

// The hook: every fatal step returns its message and later steps do not run.
std::expected<void, std::string> setup(shell::App& app, const SetupDeps& deps);

// Shows the newer-version dialog and returns at once.
void offer_update_for_newer_database(shell::App& app, const SetupDeps& deps);

// Creates `dir` and its missing parents with mode 0700; existing ones stay as they are.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

}  // namespace tandrill::state
