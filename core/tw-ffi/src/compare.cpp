// The schema comparison call: two schemas given as JSON arrays of table descriptions, compared
// into the diff items, the migration script of a dialect and its warnings. No session, no lock,
// no state.

#include <string>
#include <vector>

#include "boundary.hpp"
#include "text_services.hpp"
#include "tw/compare/diff.hpp"
#include "tw/core/schema.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

namespace {

// The tables of one side; `side` names it in the message of an unreadable text.
CallResult<std::vector<TableInfo>> read_side(const char* arg, std::string_view side) {
  auto tables = read_table_infos(read_text(arg));
  if (!tables) {
    return call_error(code::kInvalidArgument,
                      "invalid " + std::string(side) + " schema JSON: " + tables.error().message);
  }
  return std::move(*tables);
}

char* compare_schemas(const char* source_arg, const char* target_arg, const char* dialect_arg) {
  // An unreadable source ends the call before the target is read.
  auto source = read_side(source_arg, "source");
  if (!source) return json_err(source.error());
  auto target = read_side(target_arg, "target");
  if (!target) return json_err(target.error());
  const sql::SqlDialect dialect = parse_dialect(read_text(dialect_arg));
  return to_c_string(compare::diff_schemas_json(*source, *target, dialect));
}

}  // namespace

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

char* tw_compare_schemas_json(const char* source_json, const char* target_json,
                              const char* dialect) {
  return trap_text([&] { return compare_schemas(source_json, target_json, dialect); });
}

}  // extern "C"
