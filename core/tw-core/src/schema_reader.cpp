// Reader of a list of TableInfo records. Records may come as objects (members in any order,
// unknown members skipped, each field at most once) or as arrays holding every field in order.

#include <optional>
#include <string>
#include <vector>

#include "json_parser.hpp"
#include "tw/core/schema.hpp"

namespace tw {

namespace {

using json::detail::Error;
using json::detail::Parser;
using json::detail::R;
using json::detail::err;

Error duplicate_field(std::string_view name) {
  return Parser::custom("duplicate field `" + std::string(name) + "`");
}
Error missing_field(std::string_view name) {
  return Parser::custom("missing field `" + std::string(name) + "`");
}

// ---- scalar readers ------------------------------------------------------------------------

R<std::string> read_string(Parser& p) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  if (*c != '"') return err(p.fix_position(p.peek_invalid_type("a string")));
  p.eat();
  return p.parse_str();
}

R<bool> read_bool(Parser& p) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  if (*c == 't') {
    p.eat();
    if (auto r = p.parse_ident("rue"); !r) return err(r.error());
    return true;
  }
  if (*c == 'f') {
    p.eat();
    if (auto r = p.parse_ident("alse"); !r) return err(r.error());
    return false;
  }
  return err(p.fix_position(p.peek_invalid_type("a boolean")));
}

R<std::uint64_t> read_u64(Parser& p) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  const std::size_t start = p.index();
  if (*c == '-' || (*c >= '0' && *c <= '9')) {
    const bool positive = *c != '-';
    if (!positive) p.eat();
    auto n = p.parse_number(positive, start);
    if (!n) return err(n.error());
    switch (n->kind()) {
      case json::Number::Kind::U64: return n->u64();
      case json::Number::Kind::I64:
        return err(p.fix_position(
            Parser::custom("invalid value: integer `" + std::to_string(n->i64()) + "`, expected u64")));
      case json::Number::Kind::F64:
        return err(p.fix_position(Parser::custom("invalid type: floating point `" +
                                                 json::detail::message_float(n->f64()) +
                                                 "`, expected u64")));
    }
  }
  return err(p.fix_position(p.peek_invalid_type("u64")));
}

// Reads null as absent, anything else through `inner`.
template <class T, class F>
R<std::optional<T>> read_optional(Parser& p, F inner) {
  auto c = p.parse_whitespace();
  if (c && *c == 'n') {
    p.eat();
    if (auto r = p.parse_ident("ull"); !r) return err(r.error());
    return std::optional<T>{};
  }
  auto v = inner(p);
  if (!v) return err(v.error());
  return std::optional<T>(std::move(*v));
}

template <class T, class F>
R<std::vector<T>> read_seq(Parser& p, F element) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  if (*c != '[') return err(p.fix_position(p.peek_invalid_type("a sequence")));
  if (!p.enter()) return err(p.peek_error("recursion limit exceeded"));
  p.eat();
  std::vector<T> out;
  bool first = true;
  std::optional<Error> failure;
  for (;;) {
    auto more = p.has_next_element(first);
    if (!more) {
      failure = more.error();
      break;
    }
    if (!*more) break;
    auto v = element(p);
    if (!v) {
      failure = v.error();
      break;
    }
    out.push_back(std::move(*v));
  }
  p.leave();
  auto end = p.end_seq();
  if (failure) return err(p.fix_position(std::move(*failure)));
  if (!end) return err(end.error());
  return out;
}

// ---- records ---------------------------------------------------------------------------------

// One field of a record: its name, whether it must be given, and how to read it into the record.
template <class Rec>
struct Field {
  std::string_view name;
  bool required;
  R<void> (*read)(Parser&, Rec&);
};

template <class Rec, std::size_t N>
R<Rec> read_record(Parser& p, std::string_view struct_name, std::string_view expecting,
                   const Field<Rec> (&fields)[N]) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  Rec rec{};
  std::optional<Error> failure;
  if (*c == '[') {
    if (!p.enter()) return err(p.peek_error("recursion limit exceeded"));
    p.eat();
    bool first = true;
    for (std::size_t k = 0; k < N; ++k) {
      auto more = p.has_next_element(first);
      if (!more) {
        failure = more.error();
        break;
      }
      if (!*more) {
        failure = Parser::custom("invalid length " + std::to_string(k) + ", expected " +
                                 std::string(expecting));
        break;
      }
      if (auto r = fields[k].read(p, rec); !r) {
        failure = r.error();
        break;
      }
    }
    p.leave();
    auto end = p.end_seq();
    if (failure) return err(p.fix_position(std::move(*failure)));
    if (!end) return err(end.error());
    return rec;
  }
  if (*c == '{') {
    if (!p.enter()) return err(p.peek_error("recursion limit exceeded"));
    p.eat();
    bool seen[N] = {};
    bool first = true;
    for (;;) {
      auto more = p.has_next_key(first);
      if (!more) {
        failure = more.error();
        break;
      }
      if (!*more) break;
      p.eat();
      auto key = p.parse_str();
      if (!key) {
        failure = key.error();
        break;
      }
      std::size_t k = 0;
      while (k < N && fields[k].name != *key) ++k;
      if (k < N && seen[k]) {
        failure = duplicate_field(fields[k].name);
        break;
      }
      if (auto r = p.parse_object_colon(); !r) {
        failure = r.error();
        break;
      }
      if (k == N) {
        if (auto r = p.ignore_value(); !r) {
          failure = r.error();
          break;
        }
        continue;
      }
      seen[k] = true;
      if (auto r = fields[k].read(p, rec); !r) {
        failure = r.error();
        break;
      }
    }
    if (!failure) {
      for (std::size_t k = 0; k < N; ++k) {
        if (fields[k].required && !seen[k]) {
          failure = missing_field(fields[k].name);
          break;
        }
      }
    }
    p.leave();
    auto end = p.end_map();
    if (failure) return err(p.fix_position(std::move(*failure)));
    if (!end) return err(end.error());
    return rec;
  }
  return err(p.fix_position(p.peek_invalid_type("struct " + std::string(struct_name))));
}

// Field readers, one per member type.
#define TW_STRING(Rec, member)                                       \
  [](Parser& p, Rec& r) -> R<void> {                                 \
    auto v = read_string(p);                                         \
    if (!v) return err(v.error());                                   \
    r.member = std::move(*v);                                        \
    return {};                                                       \
  }
#define TW_OPT_STRING(Rec, member)                                   \
  [](Parser& p, Rec& r) -> R<void> {                                 \
    auto v = read_optional<std::string>(p, read_string);             \
    if (!v) return err(v.error());                                   \
    r.member = std::move(*v);                                        \
    return {};                                                       \
  }
#define TW_BOOL(Rec, member)                                         \
  [](Parser& p, Rec& r) -> R<void> {                                 \
    auto v = read_bool(p);                                           \
    if (!v) return err(v.error());                                   \
    r.member = *v;                                                   \
    return {};                                                       \
  }
#define TW_U64(Rec, member)                                          \
  [](Parser& p, Rec& r) -> R<void> {                                 \
    auto v = read_u64(p);                                            \
    if (!v) return err(v.error());                                   \
    r.member = *v;                                                   \
    return {};                                                       \
  }
#define TW_OPT_U64(Rec, member)                                      \
  [](Parser& p, Rec& r) -> R<void> {                                 \
    auto v = read_optional<std::uint64_t>(p, read_u64);              \
    if (!v) return err(v.error());                                   \
    r.member = *v;                                                   \
    return {};                                                       \
  }

R<std::vector<std::string>> read_string_list(Parser& p) {
  return read_seq<std::string>(p, read_string);
}

R<ColumnInfo> read_column(Parser& p) {
  static const Field<ColumnInfo> fields[] = {
      {"name", true, TW_STRING(ColumnInfo, name)},
      {"data_type", true, TW_STRING(ColumnInfo, data_type)},
      {"nullable", true, TW_BOOL(ColumnInfo, nullable)},
      {"default_expr", false, TW_OPT_STRING(ColumnInfo, default_expr)},
      {"is_primary_key", true, TW_BOOL(ColumnInfo, is_primary_key)},
      {"extra", false, TW_OPT_STRING(ColumnInfo, extra)},
      {"comment", false, TW_OPT_STRING(ColumnInfo, comment)},
  };
  return read_record(p, "ColumnInfo", "struct ColumnInfo with 7 elements", fields);
}

R<IndexInfo> read_index(Parser& p) {
  static const Field<IndexInfo> fields[] = {
      {"name", true, TW_STRING(IndexInfo, name)},
      {"columns", true,
       [](Parser& p, IndexInfo& r) -> R<void> {
         auto v = read_string_list(p);
         if (!v) return err(v.error());
         r.columns = std::move(*v);
         return {};
       }},
      {"is_unique", true, TW_BOOL(IndexInfo, is_unique)},
      {"is_primary", true, TW_BOOL(IndexInfo, is_primary)},
      {"index_type", true, TW_STRING(IndexInfo, index_type)},
  };
  return read_record(p, "IndexInfo", "struct IndexInfo with 5 elements", fields);
}

R<ForeignKeyInfo> read_foreign_key(Parser& p) {
  static const Field<ForeignKeyInfo> fields[] = {
      {"name", true, TW_STRING(ForeignKeyInfo, name)},
      {"column", true, TW_STRING(ForeignKeyInfo, column)},
      {"ref_schema", true, TW_STRING(ForeignKeyInfo, ref_schema)},
      {"ref_table", true, TW_STRING(ForeignKeyInfo, ref_table)},
      {"ref_column", true, TW_STRING(ForeignKeyInfo, ref_column)},
      {"on_delete", false, TW_OPT_STRING(ForeignKeyInfo, on_delete)},
      {"on_update", false, TW_OPT_STRING(ForeignKeyInfo, on_update)},
  };
  return read_record(p, "ForeignKeyInfo", "struct ForeignKeyInfo with 7 elements", fields);
}

R<TableStats> read_stats(Parser& p) {
  static const Field<TableStats> fields[] = {
      {"data_size_bytes", true, TW_U64(TableStats, data_size_bytes)},
      {"index_size_bytes", true, TW_U64(TableStats, index_size_bytes)},
      {"total_size_bytes", true, TW_U64(TableStats, total_size_bytes)},
      {"comment", false, TW_OPT_STRING(TableStats, comment)},
  };
  return read_record(p, "TableStats", "struct TableStats with 4 elements", fields);
}

R<TableInfo> read_table(Parser& p) {
  static const Field<TableInfo> fields[] = {
      {"schema", true, TW_STRING(TableInfo, schema)},
      {"name", true, TW_STRING(TableInfo, name)},
      {"estimated_rows", false, TW_OPT_U64(TableInfo, estimated_rows)},
      {"columns", true,
       [](Parser& p, TableInfo& r) -> R<void> {
         auto v = read_seq<ColumnInfo>(p, read_column);
         if (!v) return err(v.error());
         r.columns = std::move(*v);
         return {};
       }},
      {"indexes", true,
       [](Parser& p, TableInfo& r) -> R<void> {
         auto v = read_seq<IndexInfo>(p, read_index);
         if (!v) return err(v.error());
         r.indexes = std::move(*v);
         return {};
       }},
      {"foreign_keys", true,
       [](Parser& p, TableInfo& r) -> R<void> {
         auto v = read_seq<ForeignKeyInfo>(p, read_foreign_key);
         if (!v) return err(v.error());
         r.foreign_keys = std::move(*v);
         return {};
       }},
      {"stats", false,
       [](Parser& p, TableInfo& r) -> R<void> {
         auto v = read_optional<TableStats>(p, read_stats);
         if (!v) return err(v.error());
         r.stats = std::move(*v);
         return {};
       }},
  };
  return read_record(p, "TableInfo", "struct TableInfo with 7 elements", fields);
}

#undef TW_STRING
#undef TW_OPT_STRING
#undef TW_BOOL
#undef TW_U64
#undef TW_OPT_U64

}  // namespace

Result<std::vector<TableInfo>> read_table_infos(std::string_view json_text) {
  Parser p(json_text, {});
  auto tables = read_seq<TableInfo>(p, read_table);
  if (tables) {
    if (auto e = p.end(); !e) tables = err(e.error());
  }
  if (!tables) {
    auto e = p.fix_position(tables.error());
    return fail(ErrorCode::InvalidArgument,
                json::ParseError{std::move(e.msg), e.line, e.column}.to_string());
  }
  return std::move(*tables);
}

}  // namespace tw
