#pragma once

// RewindEntry: one committed change as handed to the host to keep: the row it touched, the
// values before and after, the SQL that reverses it and when it was committed. The system never
// keeps or reads entries back, so there is no reader; the two writers differ only in key order.

#include <cstdint>
#include <optional>
#include <string>

#include "tw/core/json.hpp"

namespace tw::storage {

struct RewindEntry {
  std::string id;  // version-7 UUID, lower-case hyphenated
  std::string connection_id;
  std::string database_name;
  std::string table_name;  // bare, never quoted or schema-qualified
  std::string primary_key_json;
  std::string operation;  // "update", "insert" or "delete"
  std::optional<std::string> before_json;
  std::optional<std::string> after_json;
  std::string rollback_sql;  // may be empty
  std::int64_t committed_at = 0;

  // Written form: the ten keys in declaration order, absent texts as null.
  void write_json(json::JsonWriter& w) const;
  std::string to_json() const;

  // Value form: a generic object, so its keys come out in byte order when written.
  json::Value to_value() const;
  // The value form written straight, as to_value().write(w) writes it, without building it.
  void write_value_json(json::JsonWriter& w) const;

  friend bool operator==(const RewindEntry&, const RewindEntry&) = default;
};

}  // namespace tw::storage
