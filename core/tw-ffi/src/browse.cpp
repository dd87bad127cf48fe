// The browse call: the SELECT of one page of a table, for the host to run.

#include "tw/session/browse.hpp"

#include <algorithm>

#include "boundary.hpp"
#include "catalog.hpp"
#include "literal_safety.hpp"
#include "registry.hpp"
#include "staging.hpp"
#include "tw/core/unicode.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

namespace {

constexpr std::uint64_t kDefaultPageSize = 500;

struct BrowseArgs {
  std::string schema;
  std::string table;
  std::string filters_json;
  std::string raw_where;
  std::string sort_column;
  bool descending = false;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};

char* build_browse_sql(SessionState& session, BrowseArgs a) {
  if (unicode::is_blank(a.table)) {
    return json_err(code::kInvalidArgument, "table name cannot be empty");
  }
  // Set before the filters are read: a later refusal still leaves this table current.
  session.current_schema = normalize_schema(session, a.schema);
  session.current_table = a.table;

  std::vector<session::FilterRule> filters;
  if (!unicode::is_blank(a.filters_json)) {
    auto read = session::read_filter_rules(a.filters_json);
    if (!read) {
      return json_err(code::kInvalidArgument, "invalid filters JSON: " + read.error().message);
    }
    if (std::ranges::any_of(*read, [](const session::FilterRule& rule) {
          return has_nul(rule.column) || has_nul(rule.value);
        })) {
      return json_err(code::kInvalidArgument,
                      "invalid filters JSON: " + std::string(kNulCharacter));
    }
    filters = std::move(*read);
  }
  // SQLite reads a quoted operand by the column's affinity, which makes a number of digits but
  // not of the words a boolean is staged from ('false' finds no 0): a comparison on a typed
  // column writes its operand as a commit writes the staged value. PostgreSQL reads a quoted
  // operand as the column's own type, and a typed literal would not be (a real column compared
  // with 0.1 in double precision finds no row), so there the text stays.
  if (session.dialect == sql::SqlDialect::Sqlite) {
    for (session::FilterRule& rule : filters) {
      const bool comparison = rule.op != session::FilterOp::Contains &&
                              rule.op != session::FilterOp::IsNull &&
                              rule.op != session::FilterOp::IsNotNull;
      if (comparison && column_type_for(session, a.schema, a.table, rule.column)) {
        rule.typed_value = typed_value(session, a.schema, a.table, rule.column, rule.value, false);
      }
    }
  }
  const bool sorted = !unicode::is_blank(a.sort_column);
  std::optional<std::string> attached = sqlite_schema_to_name(session, a.schema);
  session::UntypedColumns untyped = untyped_columns_of(session, a.schema, a.table);
  std::vector<std::string> key = key_columns_of(session, a.schema, a.table);
  session::TableBrowseRequest request{
      .schema = unicode::is_blank(a.schema) ? std::nullopt : std::optional(std::move(a.schema)),
      .raw_where =
          unicode::is_blank(a.raw_where) ? std::nullopt : std::optional(std::move(a.raw_where)),
      .table = std::move(a.table),
      .filters = std::move(filters),
      .limit = a.limit == 0 ? kDefaultPageSize : a.limit,
      .offset = a.offset,
      .sort_column = std::move(a.sort_column),
      .sort_direction = !sorted        ? session::BrowseSortDirection::None
                        : a.descending ? session::BrowseSortDirection::Desc
                                       : session::BrowseSortDirection::Asc,
      .dialect = session.dialect,
      .qualify_sqlite_schema = false,
      .untyped_columns = std::move(untyped),
      .key_columns = std::move(key)};
  // Staged changes of this table are written to the same schema's table (see commit.cpp).
  if (attached) {
    request.schema = std::move(attached);
    request.qualify_sqlite_schema = true;
  }
  // Before the raw WHERE check and the build: both take the literals to be read as written.
  if (session::browse_writes_literals(request)) {
    if (auto safe = check_literals_read_as_written(session, WrittenSql::BrowseSql); !safe) {
      return json_err(safe.error());
    }
  }
  auto sql = session::try_build_table_browse_query(request);
  if (!sql) return json_err(code::kInvalidArgument, sql.error());
  return json_ok([&](json::JsonWriter& w) {
    w.begin_object();
    w.member("sql", *sql);
    w.end_object();
  });
}

}  // namespace

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

char* tw_session_build_browse_sql_json(uint64_t session, const char* schema, const char* table,
                                       const char* filters_json, const char* raw_where,
                                       const char* sort_column, int32_t descending, uint64_t limit,
                                       uint64_t offset) {
  return trap_text([&] {
    BrowseArgs args{.schema = read_text(schema),
                    .table = read_text(table),
                    .filters_json = read_text(filters_json),
                    .raw_where = read_text(raw_where),
                    .sort_column = read_text(sort_column),
                    .descending = descending != 0,
                    .limit = limit,
                    .offset = offset};
    return with_session(session,
                        [&](SessionState& s) { return build_browse_sql(s, std::move(args)); });
  });
}

}  // extern "C"
