#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "tandrill/store/page.hpp"
#include "tandrill/store/rows.hpp"
#include "tandrill/store/search.hpp"
#include "tandrill/store/store.hpp"

namespace tandrill::store {

namespace {

// Lines equal to the query first, then documents holding it, then the index's
// own rank: this decides which candidates get ranked at all. The key function
// gives the order of the two instr() tests over lower(document) (0 both hold,
// 1 only the second, 2 neither) in one pass that copies nothing. Only a
// document that the index finds the whole query in (its trigram match folds
// case, so it finds every document the ASCII-folded test could) can hold it:
// those few are looked up once, and every other candidate gets 2 without its
// document being read.
constexpr std::string_view kExactKey =
    "CASE WHEN item_search.rowid IN (SELECT rowid FROM item_search WHERE item_search MATCH ?) "
    "THEN search_line_key(item_search.document, ?) ELSE 2 END";

// For a query of ASCII characters the key is found with fewer documents read.
// A line equal to the query sits between line feeds or at an end of the
// document, so only documents the index finds "\nquery\n", "\nquery", a
// leading "query\n" or a leading "query" in can have key 0: their key is
// computed. The rest of the documents holding the query are given key 1
// unread, which is their key unless case folding beyond ASCII made the index
// find them (key 2). The key is the fourth column; the page checks it on
// every row it returns, and on any difference runs the exact ordering.
constexpr std::string_view kQuickKey =
    "CASE WHEN item_search.rowid IN (SELECT rowid FROM item_search WHERE item_search MATCH ?) "
    "THEN search_line_key(item_search.document, ?) "
    "WHEN item_search.rowid IN (SELECT rowid FROM item_search WHERE item_search MATCH ?) THEN 1 ELSE 2 END";

constexpr std::int64_t kQuickKeyFrom = 256;

// The candidate statement's bound.
constexpr std::size_t kCandidates = 256;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string line_candidates(const std::string& query) {
  return search::phrase("\n" + query + "\n") + " OR ^" + search::phrase(query + "\n") + " OR " +
         search::phrase("\n" + query) + " OR ^" + search::phrase(query);
}

void line_key_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // As instr() over NULL: the key is NULL, which sorts first.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* doc = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto doc_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const auto* query = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const auto query_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
  if (doc == nullptr || query == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  sqlite3_result_int(ctx, search::line_key({doc, doc_size}, {query, query_size}));
}

// The index's rank (FTS5's bm25 with its default weights), computed as
// FTS5 computes it, term for term, so the values are the same doubles; only
// each document's token count is read from a copy of the index's size table
// kept in memory, instead of one lookup statement per ranked row. The copy
// is made again whenever the connection or another one has changed the
// file since it was made.
struct DocSizes {
  std::vector<std::pair<std::int64_t, std::int64_t>> sizes;  // row id, tokens; by row id
  std::int64_t changes = -1;
  int data_version = -1;
  bool loaded = false;
};

// The SQLite varint the index stores sizes as.
std::int64_t read_varint(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n && i < 9; ++i) {
    if (i == 8) return static_cast<std::int64_t>((v << 8) | p[i]);
    v = (v << 7) | (p[i] & 0x7f);
    if ((p[i] & 0x80) == 0) break;
  }
  return static_cast<std::int64_t>(v);
}

// Whether the copy still matches the file; false when that cannot be told.
bool sizes_fresh(sqlite3* db, const DocSizes& cache, int& version, std::int64_t& changes) {
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return false;
  changes = sqlite3_total_changes64(db);
  return cache.loaded && cache.changes == changes && cache.data_version == version;
}

// Makes the copy again when it is stale; false when it cannot be had.
bool refresh_sizes(sqlite3* db, DocSizes& cache) {
  int version = 0;
  std::int64_t changes = 0;
  if (sizes_fresh(db, cache, version, changes)) return true;
  cache.loaded = false;
  cache.sizes.clear();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id, sz FROM item_search_docsize ORDER BY id", -1, &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1));
    const int n = sqlite3_column_bytes(stmt, 1);
    cache.sizes.emplace_back(sqlite3_column_int64(stmt, 0), blob && n > 0 ? read_varint(blob, n) : 0);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    cache.sizes.clear();
    return false;
  }
  cache.loaded = true;
  cache.changes = changes;
  cache.data_version = version;
  return true;
}

// What a query keeps between its rows, as FTS5's bm25 does.
struct RankData {
  int phrases = 0;
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;
  bool sizes = false;  // the copy of the size table may be used
  std::int64_t looked_up = 0;  // rows sized through the index while it may not
};

// A stale copy is made again only once a query has ranked this many rows:
// for fewer, the index's own lookups cost less than reading the whole table.
constexpr std::int64_t kLoadSizesAfter = 2048;

int count_hit(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

// With a first argument of 1, NULL for a row that the query's first phrase
// (the whole query, in a candidate expression) is not found in.
void rank_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
  if (argc > 0 && sqlite3_value_int(argv[0]) == 1 && api->xPhraseCount(fts) > 0) {
    Fts5PhraseIter iter;
    int column = -1;
    int offset = -1;
    if (api->xPhraseFirst(fts, 0, &iter, &column, &offset) != SQLITE_OK) {
      sqlite3_result_error_code(ctx, SQLITE_ERROR);
      return;
    }
    if (column < 0) {
      sqlite3_result_null(ctx);
      return;
    }
  }
  auto* cache = static_cast<DocSizes*>(api->xUserData(fts));
  auto* data = static_cast<RankData*>(api->xGetAuxdata(fts, 0));
  int rc = SQLITE_OK;
  if (data == nullptr) {
    auto fresh = std::make_unique<RankData>();
    fresh->phrases = api->xPhraseCount(fts);
    fresh->idf.assign(static_cast<std::size_t>(fresh->phrases), 0.0);
    fresh->freq.assign(static_cast<std::size_t>(fresh->phrases), 0.0);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) fresh->avgdl = (double)tokens / (double)rows;
    for (int i = 0; rc == SQLITE_OK && i < fresh->phrases; ++i) {
      sqlite3_int64 hits = 0;
      rc = api->xQueryPhrase(fts, i, &hits, count_hit);
      if (rc == SQLITE_OK) {
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        fresh->idf[static_cast<std::size_t>(i)] = idf;
      }
    }
    if (rc == SQLITE_OK) {
      int version = 0;
      std::int64_t changes = 0;
      fresh->sizes = sizes_fresh(sqlite3_context_db_handle(ctx), *cache, version, changes);
    }
    if (rc == SQLITE_OK) {
      data = fresh.get();
      rc = api->xSetAuxdata(fts, fresh.release(), [](void* p) { delete static_cast<RankData*>(p); });
    }
  }
  const double k1 = 1.2;
  const double b = 0.75;
  double score = 0.0;
  int instances = 0;
  double D = 0.0;
  if (rc == SQLITE_OK) {
    std::fill(data->freq.begin(), data->freq.end(), 0.0);
    rc = api->xInstCount(fts, &instances);
  }
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) data->freq[static_cast<std::size_t>(phrase)] += 1.0;
  }
  if (rc == SQLITE_OK) {
    bool known = false;
    if (!data->sizes && ++data->looked_up == kLoadSizesAfter) {
      data->sizes = refresh_sizes(sqlite3_context_db_handle(ctx), *cache);
    }
    if (data->sizes) {
      const std::int64_t row = api->xRowid(fts);
      auto at = std::lower_bound(cache->sizes.begin(), cache->sizes.end(), row,
                                 [](const auto& e, std::int64_t r) { return e.first < r; });
      if (at != cache->sizes.end() && at->first == row) {
        D = (double)(int)at->second;
        known = true;
      }
    }
    if (!known) {
      int tokens = 0;
      rc = api->xColumnSize(fts, -1, &tokens);
      D = (double)tokens;
    }
  }
  for (int i = 0; rc == SQLITE_OK && i < data->phrases; ++i) {
    const double f = data->freq[static_cast<std::size_t>(i)];
    score += data->idf[static_cast<std::size_t>(i)] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * D / data->avgdl)));
  }
  if (rc == SQLITE_OK) {
    sqlite3_result_double(ctx, -1.0 * score);
  } else {
    sqlite3_result_error_code(ctx, rc);
  }
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  (void)sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

// One candidate of the first phase: its index row, the line key (-1 for
// NULL, which sorts first as in SQL) and the index's rank.
struct Scored {
  std::int64_t rowid;
  std::int64_t key;
  double rank;
};

// The heap's order puts the smallest (key, rank) on top.
bool scored_after(const Scored& a, const Scored& b) {
  if (a.key != b.key) return a.key > b.key;
  return a.rank > b.rank;
}

// A copy's place after its key and rank: newest first, then the larger id.
struct Joined {
  std::int64_t rowid;
  std::int64_t key;
  std::string id;
  std::int64_t updated_at;
};

// Looked-up rows the split form may spend before the single statement takes
// over: a filter that passes few candidates is better served by the join.
constexpr std::size_t kMaxSplitLookups = 512;

}  // namespace

StoreResult<void> register_search_functions(sql::Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.raw(), "search_line_key", 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            line_key_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
  fts5_api* fts5 = fts5_of(conn.raw());
  if (fts5 == nullptr) return std::unexpected(StoreError::storage("the full-text index is not available"));
  auto* cache = new DocSizes();
  if (fts5->xCreateFunction(fts5, "search_rank", cache, rank_function,
                            [](void* p) { delete static_cast<DocSizes*>(p); }) != SQLITE_OK) {
    delete cache;
    return std::unexpected(conn.last_error());
  }
  return {};
}

StoreResult<model::ItemsPage> SqliteItemStore::get_ranked_page(const model::ItemsFilter& filter,
                                                               const model::PageRequest& request,
                                                               std::int64_t limit) {
  const std::string scope = search::scope_key(filter);
  std::optional<search::Position> after;
  if (request.cursor && !request.cursor->empty()) {
    after = search::decode_cursor(scope, *request.cursor);
    if (!after) return std::unexpected(StoreError::invalid(400, "Invalid search cursor"));
  }
  const std::string query = search::query_of(filter.search.value_or(""));

  model::ItemsFilter rest = model::clone_items_filter(filter);
  rest.search.reset();
  auto p = filter_predicate(rest);
  if (!p) return std::unexpected(std::move(p.error()));

  std::vector<SqlValue> order_values;
  bool ordered = false;
  // The filter's own conditions, without the candidate condition.
  const Predicate filter_only = *p;
  std::string match;
  if (search::char_count(query) >= search::kMinQueryChars) {
    if (query.find('\0') == std::string::npos) {
      match = search::candidate_query(query);
      // The expression is only ever bound: user text never becomes SQL or
      // FTS5 syntax, every word of it sits inside a phrase.
      p->push("item_search MATCH ?", {match});
      order_values = {search::phrase(query), query};
      ordered = true;
    } else {
      p->push("instr(lower(item_search.document), ?) > 0", {query});
    }
  } else {
    std::string sql;
    std::vector<SqlValue> values;
    for (auto& variant : search::short_case_variants(query)) {
      if (!sql.empty()) sql += " OR ";
      sql += "instr(lower(item_search.document), ?) > 0";
      values.emplace_back(std::move(variant));
    }
    p->push(sql, std::move(values));
  }

  auto tx = sql::Transaction::deferred(conn_);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto document = sql::Statement::prepare(conn_, "SELECT document FROM item_search WHERE rowid = ?1");
  if (!document) return std::unexpected(std::move(document.error()));

  // At least 256 documents holding the whole query: finding the documents
  // with a line equal to it then costs less than reading them all for their
  // key, and the candidates not holding it need no rank while 256 holders
  // of key 0 or 1 pass the filter.
  bool many_holders = false;
  if (ordered) {
    auto holders = sql::Statement::prepare(
        conn_, "SELECT count(*) FROM (SELECT rowid FROM item_search WHERE item_search MATCH ?1 LIMIT ?2)");
    if (!holders) return std::unexpected(std::move(holders.error()));
    StoreResult<void> r = holders->bind_text(1, search::phrase(query));
    if (r) r = holders->bind_int64(2, kQuickKeyFrom);
    if (!r) return std::unexpected(r.error());
    auto row = holders->step();
    if (!row) return std::unexpected(std::move(row.error()));
    many_holders = *row && holders->column_int64(0) >= kQuickKeyFrom;
  }

  // The rows a candidate statement chose, in its order, before ranking.
  using Rows = std::vector<Joined>;

  // The candidate statement as one join, ordered and cut in SQL. With the
  // quick key, each row carries it for the check on the returned rows.
  const auto joined_rows = [&](bool quick) -> StoreResult<Rows> {
    // The sort keeps the row id, not the document: only the at most 256 rows
    // that come out are read again for their tiers, instead of every
    // candidate's document being copied into the sorter.
    std::string sql = "SELECT i.id, i.updated_at, item_search.rowid";
    std::vector<SqlValue> values;
    if (quick) {
      sql += ", " + std::string(kQuickKey);
      values = {line_candidates(query), query, search::phrase(query)};
    }
    sql += " FROM item_search JOIN item_search_keys k ON k.search_id = item_search.rowid JOIN items i "
           "ON i.id = k.item_id WHERE " +
           p->joined() + " ORDER BY ";
    if (quick) {
      sql += "4, item_search.rank, ";
    } else if (ordered) {
      sql += std::string(kExactKey) + ", item_search.rank, ";
    }
    sql += "i.updated_at DESC, i.id DESC LIMIT 256";
    auto stmt = sql::Statement::prepare(conn_, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto next = bind_values(*stmt, values);
    if (!next) return std::unexpected(std::move(next.error()));
    next = bind_values(*stmt, p->values, *next);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!quick) {
      if (auto r = bind_values(*stmt, order_values, *next); !r) return std::unexpected(r.error());
    }
    Rows rows;
    while (true) {
      auto more = stmt->step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return rows;
      const std::int64_t key = !quick ? 0 : stmt->column_is_null(3) ? -1 : stmt->column_int64(3);
      rows.push_back({stmt->column_int64(2), key, stmt->column_text(0), stmt->column_int64(1)});
    }
  };

  // The same rows in two steps, for the ordered candidates. Joining every
  // candidate to its copy costs as much as ranking it in the index, and only
  // the first 256 are kept: so the index alone gives each candidate's key
  // and rank, and the copies are looked up in that order (a run of equal key
  // and rank at a time, sorted newest first and by id as the statement's
  // last terms do) until 256 pass the filter. None when the filter passes
  // too few for that to pay (under half of the first 512 looked up); the
  // join then runs.
  //
  // With `holders_only`, only documents the index finds the whole query in
  // are ranked (the rank is computed when read, so the others cost no
  // ranking): every candidate with key 0 or 1 is among them, and every
  // other candidate has key 2. When 256 rows of key 0 or 1 come out, no
  // candidate of key 2 could be among them and the rows are those of the
  // full order; otherwise fewer than 256 are returned, and the caller ranks
  // every candidate.
  const auto split_rows = [&](bool quick, bool holders_only) -> StoreResult<std::optional<Rows>> {
    std::string sql = "SELECT item_search.rowid, ";
    std::vector<SqlValue> values;
    if (quick) {
      sql += kQuickKey;
      values = {line_candidates(query), query, search::phrase(query)};
    } else {
      sql += kExactKey;
      values = order_values;
    }
    sql += holders_only ? ", search_rank(item_search, 1)" : ", search_rank(item_search)";
    sql += " FROM item_search WHERE item_search MATCH ?";
    values.emplace_back(match);
    auto stmt = sql::Statement::prepare(conn_, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto r = bind_values(*stmt, values); !r) return std::unexpected(r.error());
    std::vector<Scored> all;
    while (true) {
      auto more = stmt->step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      // An unranked candidate (NULL) goes last among its key.
      all.push_back({stmt->column_int64(0), stmt->column_is_null(1) ? -1 : stmt->column_int64(1),
                     stmt->column_is_null(2) ? HUGE_VAL : sqlite3_column_double(stmt->raw(), 2)});
    }

    auto lookup = sql::Statement::prepare(
        conn_,
        "SELECT i.id, i.updated_at FROM item_search_keys k JOIN items i ON i.id = k.item_id "
        "WHERE k.search_id = ?1 AND " +
            filter_only.joined());
    if (!lookup) return std::unexpected(std::move(lookup.error()));
    if (auto r = bind_values(*lookup, filter_only.values, 2); !r) return std::unexpected(r.error());

    std::make_heap(all.begin(), all.end(), scored_after);
    auto end = all.end();
    Rows rows;
    Rows run;
    std::size_t lookups = 0;
    while (rows.size() < kCandidates && end != all.begin()) {
      run.clear();
      const Scored head = all.front();
      // Past the holders the ranks are unknown: the caller ranks them all.
      if (holders_only && head.key >= 2) break;
      while (end != all.begin() && all.front().key == head.key && all.front().rank == head.rank) {
        std::pop_heap(all.begin(), end, scored_after);
        --end;
        ++lookups;
        lookup->reset();
        if (auto r = lookup->bind_int64(1, end->rowid); !r) return std::unexpected(r.error());
        auto found = lookup->step();
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) run.push_back({end->rowid, end->key, lookup->column_text(0), lookup->column_int64(1)});
      }
      std::sort(run.begin(), run.end(), [](const Joined& a, const Joined& b) {
        if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
        return a.id > b.id;
      });
      for (auto& r : run) rows.push_back(std::move(r));
      if (rows.size() < kCandidates && lookups >= kMaxSplitLookups) return std::optional<Rows>{};
    }
    if (rows.size() > kCandidates) rows.resize(kCandidates);
    return std::optional<Rows>(std::move(rows));
  };

  const auto rows_of = [&](bool quick) -> StoreResult<Rows> {
    if (ordered) {
      // Only with the quick key: a query beyond ASCII is often held, to the
      // index's case folding, by documents whose key is 2 all the same.
      if (many_holders && quick) {
        auto split = split_rows(quick, true);
        if (!split) return std::unexpected(std::move(split.error()));
        if (!*split) return joined_rows(quick);
        if ((*split)->size() == kCandidates) return std::move(**split);
      }
      auto split = split_rows(quick, false);
      if (!split) return std::unexpected(std::move(split.error()));
      if (*split) return std::move(**split);
    }
    return joined_rows(quick);
  };

  // Ranks the chosen rows. With the quick key, none when a row's key is not
  // the one the exact ordering gives.
  const auto ranked = [&](const Rows& rows, bool quick) -> StoreResult<std::optional<std::vector<search::Position>>> {
    std::vector<search::Position> hits;
    for (const auto& row : rows) {
      document->reset();
      if (auto r = document->bind_int64(1, row.rowid); !r) return std::unexpected(r.error());
      auto found = document->step();
      if (!found) return std::unexpected(std::move(found.error()));
      // The row was just read in this transaction, so it is there.
      const std::string text = *found ? document->column_text(0) : std::string();
      if (quick && row.key != search::line_key(text, query)) {
        return std::optional<std::vector<search::Position>>{};
      }
      auto tier = search::rank(query, text);
      if (!tier) continue;
      search::Position pos{row.id, row.updated_at, *tier};
      if (after && search::Position::compare(pos, *after) <= 0) continue;
      hits.push_back(std::move(pos));
    }
    return std::optional<std::vector<search::Position>>(std::move(hits));
  };
  const auto candidates = [&](bool quick) -> StoreResult<std::optional<std::vector<search::Position>>> {
    auto rows = rows_of(quick);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return ranked(*rows, quick);
  };

  // An ASCII query held by many documents takes the quick key (kQuickKey).
  const bool quick = ordered && is_ascii(query) && many_holders;
  std::optional<std::vector<search::Position>> found;
  if (quick) {
    auto quick = candidates(true);
    if (!quick) return std::unexpected(std::move(quick.error()));
    found = std::move(*quick);
  }
  if (!found) {
    auto exact = candidates(false);
    if (!exact) return std::unexpected(std::move(exact.error()));
    found = std::move(*exact);
  }
  std::vector<search::Position> hits = std::move(*found);
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return search::Position::compare(a, b) < 0;
  });

  model::ItemsPage page;
  const auto lim = static_cast<std::size_t>(limit);
  if (hits.size() > lim) {
    page.next_cursor = search::encode_cursor(scope, hits[lim - 1]);
    hits.resize(lim);
  }
  for (const auto& hit : hits) {
    auto item = get_item(hit.id);
    if (!item) return std::unexpected(std::move(item.error()));
    page.items.push_back(std::move(*item));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return page;
}

}  // namespace tandrill::store
