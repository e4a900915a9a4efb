#pragma once

// The credential commands through the program's router on a headless app,
// with detached invocations (no view needed).

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/router.hpp"
#include "context/context.hpp"
#include "credentials/credentials.hpp"
#include "tandrill/shell/app.hpp"

namespace tandrill::testing {

struct CredentialsFixture {
  shell::App app = shell::App::headless(*context::build());
  commands::CommandRouter router;

  explicit CredentialsFixture(credentials::VaultOps ops = credentials::system_vault()) {
    credentials::register_credential_commands(router, std::move(ops));
  }

  struct Answer {
    bool ok = false;
    shell::Value value;
  };

  // Sends the call; the future of its answer.
  std::future<Answer> send(std::string cmd, shell::Value args = shell::Value::object()) {
    auto done = std::make_shared<std::promise<Answer>>();
    auto fut = done->get_future();
    auto inv = shell::Invocation::detached(app, std::move(cmd), std::move(args), false,
                                           [done](shell::Invocation::Reply r) {
                                             done->set_value(Answer{r.status == 200, shell::Value::parse(r.body)});
                                           });
    if (!router(inv)) done->set_value(Answer{false, "not taken"});
    return fut;
  }
  Answer call(std::string cmd, shell::Value args = shell::Value::object()) {
    return send(std::move(cmd), std::move(args)).get();
  }
};

inline const char* const kCredentialCommands[] = {
    "get_device_ai_token", "set_device_ai_token", "get_session_token", "set_session_token",
    "delete_session_token", "get_account_key", "set_account_key", "delete_account_key"};

// Arguments each command accepts.
inline shell::Value credential_args(std::string_view cmd) {
  if (cmd == "set_account_key") return shell::Value{{"value", "v"}};
  if (cmd.starts_with("set_")) return shell::Value{{"token", "t"}};
  return shell::Value::object();
}

}  // namespace tandrill::testing
