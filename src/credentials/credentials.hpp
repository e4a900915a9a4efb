#pragma once

// The eight credential commands: the front end keeps its session token,
// account key and device AI token in the token vault, one vault operation
// per call on the blocking pool, with no time limit (an unlock prompt lasts
// as long as the user takes).

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "commands/router.hpp"

namespace tandrill::credentials {

template <class T>
using Result = std::expected<T, std::string>;

// One vault operation on the entry (service, account). The program's go
// through user_native::TokenVault; tests put others in.
struct VaultOps {
  std::function<Result<std::optional<std::string>>(const std::string& service, const std::string& account)> get;
  std::function<Result<void>(const std::string& service, const std::string& account, const std::string& secret)> set;
  std::function<Result<void>(const std::string& service, const std::string& account)> remove;
};

VaultOps system_vault();

// "Credential store task failed: {cause}", for a blocking job that ended
// without a result.
std::string task_failed(const std::string& cause);

// Installs get_device_ai_token, set_device_ai_token, get_session_token,
// set_session_token, delete_session_token, get_account_key,
// set_account_key and delete_account_key.
void register_credential_commands(commands::CommandRouter& router, VaultOps ops = system_vault());

}  // namespace tandrill::credentials
