/*
 * Packs a position, an update time and an id, into one URL-safe base64 string holding a small JSON
 * object, and unpacks it again. Encoding takes both texts as given; decoding checks each layer in
 * turn and gives nullopt at the first that fails.
 */
#include "tandrill/store/cursor.hpp"

#include "tandrill/base/base64.hpp"
#include "tandrill/base/json.hpp"
#include "tandrill/store/time.hpp"
#include "tandrill/store/validate.hpp"

namespace tandrill::cursor {
namespace json = base::json;

namespace {

const json::Record<Payload>& payload_record() {
  static const json::Record<Payload> record{
      .expecting = "struct Payload",
      .fields = {json::field("updatedAt", &Payload::updated_at, json::read_string),
                 json::field("id", &Payload::id, json::read_string)},
  };
  return record;
}

}  // namespace

store::StoreResult<std::string> encode(std::string_view updated_at, std::string_view id) {
  // The keys here must match those in payload_record, or decode would refuse what encode produces.
  std::string text = "{\"updatedAt\":";
  json::write_string(text, updated_at);
  text += ",\"id\":";
  json::write_string(text, id);
  text += '}';
  return base::base64::encode_url(text);
}

std::optional<Position> decode(std::string_view cursor) {
  // decode_url refuses "=", "+", "/" and every other character outside the
  // URL-safe alphabet, and non-zero leftover bits.
  if (cursor.empty()) return std::nullopt;
  const auto bytes = base::base64::decode_url(cursor);
  if (!bytes) return std::nullopt;
  const auto payload =
      json::read_text(*bytes, [](const json::Node& n) { return payload_record().read(n); });
  if (!payload || !validate::is_cursor_id(payload->id)) return std::nullopt;
  // The time comes back as parsed milliseconds, not as the text that was encoded.
  const auto ms = time::parse_iso(payload->updated_at);
  if (!ms) return std::nullopt;
  return Position{payload->id, *ms};
}

}  // namespace tandrill::cursor
