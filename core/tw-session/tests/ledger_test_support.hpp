/*
 * Pairs a row's key with the values it was built from, so that edit and remove hand the ledger two
 * halves that belong together.
 */
#pragma once

// Small builders shared by the ledger, snapshot and commit plan tests.

#include <string>
#include <utility>

#include "tw/session/ledger.hpp"

namespace tw::testing {

using namespace tw::session;

inline CellValue i64(std::int64_t v) {
  return CellValue::int64(v);
}
inline CellValue txt(std::string v) {
  return CellValue::text(std::move(v));
}
inline CellValue f64(double v) {
  return CellValue::float64(v);
}

// A one-column key "id" holding `value`.
struct Key {
  PrimaryKeyRef pk;
  KeyValues values;
};
inline Key key_of(CellValue value, std::string column = "id") {
  KeyValues values{{column, value}};
  // Braced initialisers are evaluated left to right, so from_pairs has read values before they are
  // moved; swapping the two members of Key would break this.
  return Key{PrimaryKeyRef::from_pairs(values), std::move(values)};
}
inline Key key_of(KeyValues values) {
  return Key{PrimaryKeyRef::from_pairs(values), std::move(values)};
}

inline void edit(PendingChangeLedger& l, const Key& k, std::string column, CellValue old_value,
                 CellValue new_value) {
  l.stage_edit(k.pk, k.values, std::move(column), std::move(old_value), std::move(new_value));
}
inline void remove(PendingChangeLedger& l, const Key& k, RowValues row = {}) {
  l.stage_delete(k.pk, k.values, std::move(row));
}

}  // namespace tw::testing
