/*
 * Answers the front end's calls that read, write and delete secrets in the token vault. A handler
 * first takes what it needs out of the invocation: the service name and, for a set, the secret.
 * Then blocking() takes over the invocation and runs one vault operation on the blocking pool, and
 * the result resolves or rejects the call from the task pool. A vault entry is addressed by
 * service, which is the application's identifier, and by an account name fixed when the command is
 * registered.
 */
#include "credentials/credentials.hpp"

#include <memory>
#include <utility>

#include "tandrill/base/pool.hpp"
#include "tandrill/shell/args.hpp"
#include "tandrill/user_native/token_vault.hpp"

namespace tandrill::credentials {

namespace {

using Reply = std::expected<shell::Value, std::string>;

// The credentials::blocking frame: `job` runs on the blocking pool; its
// result answers the call from the task pool. A job that ends without a
// result (an escaped exception, a pool shut down) answers "Credential store
// task failed: ...".
template <class Job>
void blocking(shell::Invocation inv, Job job) {
  // Only the continuation holds the invocation; the job gets no access to it, so the reply is made
  // in one place.
  auto moved = std::make_shared<shell::Invocation>(std::move(inv));
  (void)base::pool::blocking_pool()
      .submit(std::move(job))
      .then(base::pool::task_pool(), [moved](base::pool::Task<Reply>::Result result) {
        // There are two layers of failure. The outer one means the job gave no result and gets the
        // prefix from task_failed; the inner one is the vault's own error text, passed on as it
        // is.
        if (!result)
          moved->reject(shell::Value(task_failed(result.error().message)));
        else if (!*result)
          moved->reject(shell::Value(result->error()));
        else
          moved->resolve(**result);
      });
}

// Must be called before the invocation is moved into blocking().
std::string service_of(shell::Invocation& inv) { return inv.app().context().identifier; }

// The handler keeps account as a bare pointer, so it must outlive the router's use of it; the
// string literals passed below do.
void register_get(commands::CommandRouter& router, const char* name, const char* account, VaultOps ops) {
  router.register_handler(name, [account, ops](shell::Invocation inv) {
    // Arguments are ignored: only the account travels with the job.
    std::string service = service_of(inv);
    blocking(std::move(inv), [ops, service = std::move(service), account]() -> Reply {
      auto secret = ops.get(service, account);
      if (!secret) return std::unexpected(secret.error());
      // A missing entry is not an error: the front end gets null.
      if (!*secret) return shell::Value(nullptr);
      return shell::Value(std::move(**secret));
    });
  });
}

void register_set(commands::CommandRouter& router, const char* name, const char* key, const char* account,
                  VaultOps ops) {
  router.register_handler(name, [key, account, ops](shell::Invocation inv) {
    // A bad argument is rejected here, before any vault work is queued.
    auto value = shell::args::string(inv, key);
    if (!value) {
      inv.reject(value.error());
      return;
    }
    std::string service = service_of(inv);
    // The lambda is mutable so that it can empty its captured secret, which happens before the
    // result is checked and so after a failed set too.
    blocking(std::move(inv), [ops, service = std::move(service), account, value = std::move(*value)]() mutable -> Reply {
      auto r = ops.set(service, account, value);
      // The secret does not outlive its one operation.
      std::string().swap(value);
      if (!r) return std::unexpected(r.error());
      return shell::Value(nullptr);
    });
  });
}

void register_delete(commands::CommandRouter& router, const char* name, const char* account, VaultOps ops) {
  router.register_handler(name, [account, ops](shell::Invocation inv) {
    std::string service = service_of(inv);
    blocking(std::move(inv), [ops, service = std::move(service), account]() -> Reply {
      auto r = ops.remove(service, account);
      if (!r) return std::unexpected(r.error());
      return shell::Value(nullptr);
    });
  });
}

}  // namespace

VaultOps system_vault() {
  VaultOps ops;
  // The vault is opened anew for each operation, and a failure to open it becomes that operation's
  // error.
  ops.get = [](const std::string& service, const std::string& account) -> Result<std::optional<std::string>> {
    auto vault = user_native::TokenVault::system(service, account);
    if (!vault) return std::unexpected(vault.error());
    return vault->get();
  };
  ops.set = [](const std::string& service, const std::string& account, const std::string& secret) -> Result<void> {
    auto vault = user_native::TokenVault::system(service, account);
    if (!vault) return std::unexpected(vault.error());
    return vault->set(secret);
  };
  ops.remove = [](const std::string& service, const std::string& account) -> Result<void> {
    auto vault = user_native::TokenVault::system(service, account);
    if (!vault) return std::unexpected(vault.error());
    return vault->remove();
  };
  return ops;
}

std::string task_failed(const std::string& cause) { return "Credential store task failed: " + cause; }

void register_credential_commands(commands::CommandRouter& router, VaultOps ops) {
  // The device AI token has no delete command, unlike the other two entries.
  register_get(router, "get_device_ai_token", "device_ai_token", ops);
  register_set(router, "set_device_ai_token", "token", "device_ai_token", ops);
  register_get(router, "get_session_token", "session_token", ops);
  register_set(router, "set_session_token", "token", "session_token", ops);
  register_delete(router, "delete_session_token", "session_token", ops);
  register_get(router, "get_account_key", "account_key", ops);
  register_set(router, "set_account_key", "value", "account_key", ops);
  register_delete(router, "delete_account_key", "account_key", ops);
}

}  // namespace tandrill::credentials
