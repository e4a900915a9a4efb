#include "tandrill/store/page.hpp"

namespace tandrill::store {

// Ranked search is not built yet; asking for it must not quietly fall back
// to the plain list, whose order and cursors mean something else.
StoreResult<model::ItemsPage> ranked_page(SqliteItemStore&, const model::ItemsFilter&,
                                          const model::PageRequest&, std::int64_t) {
  return std::unexpected(StoreError::storage("ranked search is not available"));
}

}  // namespace tandrill::store
