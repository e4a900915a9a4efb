// The remembered paste permission and the secret store behind it.
#include <thread>

#include "portal_paste/portal_paste.hpp"
#include "tandrill/base/app.hpp"
#include "tandrill/base/log.hpp"

namespace tandrill::portal_paste {

namespace {

// An entry of the services' secret store; opening one cannot fail.
class ServicesEntry final : public SecretEntry {
 public:
  ServicesEntry(std::shared_ptr<startup::Services> services, std::string service, std::string account)
      : services_(std::move(services)), service_(std::move(service)), account_(std::move(account)) {}

  Result<std::optional<std::string>> get() override { return services_->get_secret(service_, account_); }
  Result<void> set(const std::string& secret) override { return services_->set_secret(service_, account_, secret); }
  Result<void> remove() override { return services_->delete_secret(service_, account_); }

 private:
  std::shared_ptr<startup::Services> services_;
  std::string service_;
  std::string account_;
};

class ServicesVault final : public Vault {
 public:
  explicit ServicesVault(std::shared_ptr<startup::Services> services) : services_(std::move(services)) {}
  Result<std::unique_ptr<SecretEntry>> open(const std::string& service, const std::string& account) override {
    return std::make_unique<ServicesEntry>(services_, service, account);
  }

 private:
  std::shared_ptr<startup::Services> services_;
};

}  // namespace

std::shared_ptr<Vault> services_vault(std::shared_ptr<startup::Services> services) {
  return std::make_shared<ServicesVault>(std::move(services));
}

Parts program_parts(std::shared_ptr<startup::Services> services) {
  Parts parts;
  parts.vault = services_vault(std::move(services));
  // The shell configuration's identifier (context::build sets it to this).
  parts.service = std::string(base::kAppId);
  parts.clock = [] { return std::chrono::steady_clock::now(); };
  parts.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  parts.env = clipboard_native::EnvView::process();
  return parts;
}

Paster::Paster(Parts parts) : parts_(std::move(parts)) {
  if (!parts_.clock) parts_.clock = [] { return std::chrono::steady_clock::now(); };
  if (!parts_.sleep) parts_.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  parts_.connect.env = parts_.env;
}

base::Guarded<Permission>::Guard Paster::lock() {
  // A holder that died half-way left at worst an unread or stale value,
  // which the next read or grant puts right.
  auto guard = permission_.lock();
  if (!guard) return std::move(guard.error()).into_inner();
  return std::move(*guard);
}

std::optional<std::string> Paster::read_vault() {
  const std::string account(kAccount);
  auto entry = parts_.vault->open(parts_.service, account);
  if (!entry) {
    base::log::warn(kLogTarget, "Could not read the paste permission: " + entry.error());
    return std::nullopt;
  }
  auto secret = (*entry)->get();
  if (!secret) {
    base::log::warn(kLogTarget, "Could not read the paste permission: " + secret.error());
    return std::nullopt;
  }
  return std::move(*secret);
}

std::optional<std::string> Paster::saved() {
  auto guard = lock();
  if (!guard->read) {
    guard->token = read_vault();
    guard->read = true;
  }
  return guard->token;
}

void Paster::remember(std::optional<std::string> token) {
  auto guard = lock();
  guard->token = std::move(token);
  guard->read = true;
}

void Paster::store() {
  const auto token = saved();
  const std::string account(kAccount);
  auto entry = parts_.vault->open(parts_.service, account);
  if (!entry) {
    base::log::warn(kLogTarget, "Could not store the paste permission: " + entry.error());
    return;
  }
  auto stored = token ? (*entry)->set(*token) : (*entry)->remove();
  if (!stored) base::log::warn(kLogTarget, "Could not store the paste permission: " + stored.error());
}

}  // namespace tandrill::portal_paste
