#include "state/app_state.hpp"

namespace tandrill::state {

std::string lock_failed(std::string_view error) {
  return "Failed to acquire app state lock: " + std::string(error);
}

}  // namespace tandrill::state
