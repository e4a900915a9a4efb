#pragma once

// A secret store of the paste tests' own: one secret, the operations it was
// asked for, and failures a test scripts.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "portal_paste/portal_paste.hpp"

namespace tandrill::testing {

class FakeVault final : public portal_paste::Vault, public std::enable_shared_from_this<FakeVault> {
 public:
  struct State {
    std::optional<std::string> secret;
    // Each failure, when set, is the operation's error text.
    std::optional<std::string> open_error, read_error, write_error;
    bool read_throws = false;
    int opens = 0, reads = 0, writes = 0, removes = 0;
    std::string service, account;  // of the last open
  };

  static std::shared_ptr<FakeVault> holding(std::optional<std::string> secret) {
    auto vault = std::make_shared<FakeVault>();
    vault->state_.secret = std::move(secret);
    return vault;
  }

  // A copy of the state, or a change to it.
  State state() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  template <class F>
  void change(F&& f) {
    std::lock_guard lock(mutex_);
    f(state_);
  }

  portal_paste::Result<std::unique_ptr<portal_paste::SecretEntry>> open(const std::string& service,
                                                                       const std::string& account) override {
    std::lock_guard lock(mutex_);
    ++state_.opens;
    state_.service = service;
    state_.account = account;
    if (state_.open_error) return std::unexpected(*state_.open_error);
    return std::make_unique<Entry>(shared_from_this());
  }

 private:
  class Entry final : public portal_paste::SecretEntry {
   public:
    explicit Entry(std::shared_ptr<FakeVault> vault) : vault_(std::move(vault)) {}
    portal_paste::Result<std::optional<std::string>> get() override {
      std::lock_guard lock(vault_->mutex_);
      auto& s = vault_->state_;
      ++s.reads;
      if (s.read_throws) throw std::runtime_error("the vault broke");
      if (s.read_error) return std::unexpected(*s.read_error);
      return s.secret;
    }
    portal_paste::Result<void> set(const std::string& secret) override {
      std::lock_guard lock(vault_->mutex_);
      auto& s = vault_->state_;
      ++s.writes;
      if (s.write_error) return std::unexpected(*s.write_error);
      s.secret = secret;
      return {};
    }
    portal_paste::Result<void> remove() override {
      std::lock_guard lock(vault_->mutex_);
      auto& s = vault_->state_;
      ++s.removes;
      if (s.write_error) return std::unexpected(*s.write_error);
      s.secret.reset();
      return {};
    }

   private:
    std::shared_ptr<FakeVault> vault_;
  };

  std::mutex mutex_;
  State state_;
};

// Parts over `vault` for a test: no connection pause, the portal's own
// wait lowered to `wait`.
inline portal_paste::Parts test_parts(std::shared_ptr<portal_paste::Vault> vault,
                                      std::chrono::milliseconds wait = std::chrono::seconds(60)) {
  portal_paste::Parts parts;
  parts.vault = std::move(vault);
  parts.service = "app.tandrill.desktop";
  parts.connect.sleep = [](std::chrono::milliseconds) {};
  parts.request.wait = wait;
  return parts;
}

}  // namespace tandrill::testing
