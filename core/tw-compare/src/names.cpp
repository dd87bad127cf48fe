/*
 * Turns a table's schema and name into a key, a readable label and a quoted name for statements,
 * and joins quoted column names into a list.
 */
#include "names.hpp"

#include "tw/compare/diff.hpp"
#include "tw/sql/quote.hpp"

namespace tw::compare {

TableKey table_key(const TableInfo& table) {
  return {table.schema, table.name};
}

std::string display_table(std::string_view schema, std::string_view name, sql::SqlDialect dialect) {
  // Only the label hides "public": outside sqlite, public.users is shown as users, while
  // qualify_table still writes both parts.
  if (schema.empty() || dialect == sql::SqlDialect::Sqlite || schema == "public") {
    return std::string(name);
  }
  return cat({schema, ".", name});
}

std::string qualify_table(std::string_view schema, std::string_view name, sql::SqlDialect dialect) {
  std::string out;
  if (!schema.empty() && dialect != sql::SqlDialect::Sqlite) {
    sql::append_quoted_identifier(out, schema, dialect);
    out += '.';
  }
  sql::append_quoted_identifier(out, name, dialect);
  return out;
}

void append_quoted_list(std::string& out, const std::vector<std::string>& names,
                        sql::SqlDialect dialect) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    sql::append_quoted_identifier(out, names[i], dialect);
  }
}

}  // namespace tw::compare
