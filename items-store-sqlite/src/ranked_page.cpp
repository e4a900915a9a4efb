#include "tandrill/store/page.hpp"
#include "tandrill/store/store.hpp"

namespace tandrill::store {

StoreResult<model::ItemsPage> ranked_page(SqliteItemStore& store, const model::ItemsFilter& filter,
                                          const model::PageRequest& request, std::int64_t limit) {
  return store.get_ranked_page(filter, request, limit);
}

}  // namespace tandrill::store
