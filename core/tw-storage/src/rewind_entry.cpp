/*
 * Turns one entry into JSON text or a generic value without changing it, so the calls need no
 * order. to_json runs write_json over a fresh string, while write_value_json gives the text of
 * to_value without the object in between. Three of the methods list the keys by hand, so a field
 * added to one must be added to the other two.
 */
#include "tw/storage/rewind_entry.hpp"

namespace tw::storage {

// The stored JSON goes in as string members, so a before_json of {} comes out as "{}" and not as a
// nested object.
void RewindEntry::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("id", id);
  w.member("connection_id", connection_id);
  w.member("database_name", database_name);
  w.member("table_name", table_name);
  w.member("primary_key_json", primary_key_json);
  w.member("operation", operation);
  w.member_opt_string("before_json", before_json);
  w.member_opt_string("after_json", after_json);
  w.member("rollback_sql", rollback_sql);
  w.member_i64("committed_at", committed_at);
  w.end_object();
}

std::string RewindEntry::to_json() const {
  std::string out;
  json::JsonWriter w(out);
  write_json(w);
  return out;
}

json::Value RewindEntry::to_value() const {
  // Tests presence, not content: an empty string stays a string, and only nullopt becomes null.
  auto optional_text = [](const std::optional<std::string>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
  };
  json::Object o;
  o.emplace("id", id);
  o.emplace("connection_id", connection_id);
  o.emplace("database_name", database_name);
  o.emplace("table_name", table_name);
  o.emplace("primary_key_json", primary_key_json);
  o.emplace("operation", operation);
  o.emplace("before_json", optional_text(before_json));
  o.emplace("after_json", optional_text(after_json));
  o.emplace("rollback_sql", rollback_sql);
  // Non-negative integers are unsigned numbers in a generic value, as the reader makes them.
  o.emplace("committed_at", committed_at >= 0
                                ? json::Value::from_u64(static_cast<std::uint64_t>(committed_at))
                                : json::Value::from_i64(committed_at));
  return json::Value(std::move(o));
}

// These calls must stay sorted by key, since nothing here sorts them: committed_at precedes
// connection_id because m comes before n in the third letter. One out of place makes the text
// differ from the dump of to_value.
void RewindEntry::write_value_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member_opt_string("after_json", after_json);
  w.member_opt_string("before_json", before_json);
  w.member_i64("committed_at", committed_at);
  w.member("connection_id", connection_id);
  w.member("database_name", database_name);
  w.member("id", id);
  w.member("operation", operation);
  w.member("primary_key_json", primary_key_json);
  w.member("rollback_sql", rollback_sql);
  w.member("table_name", table_name);
  w.end_object();
}

}  // namespace tw::storage
