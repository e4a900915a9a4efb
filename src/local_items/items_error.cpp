#include "local_items/items_error.hpp"

namespace tandrill::local_items {

ItemsError ItemsError::from(store::StoreError error) {
  return ItemsError{error.status(), error.display()};
}

ItemsError ItemsError::rejected(std::uint16_t status, std::string_view message) {
  return ItemsError{status, std::string(message)};
}

ItemsError ItemsError::newer_version() { return ItemsError{std::nullopt, std::string(store::kNewerSchemaText)}; }

ItemsError ItemsError::unavailable() { return ItemsError{std::nullopt, std::string(kStoreUnavailable)}; }

ItemsError ItemsError::task_failed(std::string_view what) {
  return ItemsError{std::nullopt, std::string(kTaskFailedPrefix) + std::string(what)};
}

base::json::Value ItemsError::to_json() const {
  base::json::Value out = base::json::Value::object();
  if (status)
    out["status"] = *status;
  else
    out["status"] = nullptr;
  out["message"] = message;
  return out;
}

}  // namespace tandrill::local_items
