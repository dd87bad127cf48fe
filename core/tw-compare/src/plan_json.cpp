// The JSON form of plans and items: compact records, "kind" first, fields in declaration order.

#include <type_traits>

#include "tw/compare/diff.hpp"

namespace tw::compare {
namespace {

// The key is written before the list is looked at, so an empty list still appears, as [], and
// readers need not handle a missing field.
void write_strings(json::JsonWriter& w, std::string_view name,
                   const std::vector<std::string>& list) {
  w.key(name);
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

// Merges one lambda per alternative into a single visitor for std::visit. An alternative that no
// lambda accepts stops the build, so a new diff item cannot be left out of the JSON unnoticed.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view SchemaDiffItem::kind() const {
  // The words follow the order of the alternatives in Variant, because value.index() selects among
  // them. The assertion compares only the counts, so reordering Variant means reordering this list
  // too.
  static constexpr std::string_view kWords[] = {
      "create_table",         "drop_table",        "add_column",
      "drop_column",          "alter_column_type", "alter_column_nullability",
      "alter_column_default", "create_index",      "drop_index",
  };
  static_assert(std::size(kWords) == std::variant_size_v<Variant>);
  return kWords[value.index()];
}

const std::string& SchemaDiffItem::table() const {
  // The spelled-out return type keeps this a reference into the active alternative; without it the
  // lambda would return a copy. The reference lasts until value is changed or destroyed.
  return std::visit([](const auto& v) -> const std::string& { return v.table; }, value);
}

void SchemaDiffItem::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("kind", kind());
  w.member("table", table());
  std::visit(Overloaded{
                 [](const CreateTable&) {},
                 [](const DropTable&) {},
                 [&](const AddColumn& v) {
                   w.key("column");
                   v.column.write_json(w);
                 },
                 [&](const DropColumn& v) { w.member("column", v.column); },
                 [&](const AlterColumnType& v) {
                   w.member("column", v.column);
                   w.member("from_type", v.from_type);
                   w.member("to_type", v.to_type);
                 },
                 [&](const AlterColumnNullability& v) {
                   w.member("column", v.column);
                   w.member("nullable", v.nullable);
                 },
                 [&](const AlterColumnDefault& v) {
                   w.member("column", v.column);
                   // An absent default becomes null and an empty one "", two states that the diff
                   // also tells apart.
                   w.member_opt_string("default_expr", v.default_expr);
                 },
                 [&](const CreateIndex& v) { w.member("index", v.index); },
                 [&](const DropIndex& v) { w.member("index", v.index); },
             },
             value);
  w.end_object();
}

void SchemaDiffPlan::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& item : items) item.write_json(w);
  w.end_array();
  write_strings(w, "migration_sql", migration_sql);
  write_strings(w, "warnings", warnings);
  w.end_object();
}

std::string diff_schemas_json(std::span<const TableInfo> source, std::span<const TableInfo> target,
                              sql::SqlDialect dialect) {
  const SchemaDiffPlan plan = diff_schemas(source, target, dialect);
  // A script runs to megabytes for large schemas: one allocation instead of a copy per growth.
  std::size_t estimate = 64 + 128 * plan.items.size();
  // The 8 spare bytes are for quotes, comma and some escapes. Two items and one 100-byte statement
  // give 64 + 256 + 108 = 428; a low estimate only costs another growth.
  for (const auto& s : plan.migration_sql) estimate += s.size() + 8;
  for (const auto& s : plan.warnings) estimate += s.size() + 8;
  std::string out;
  out.reserve(estimate);
  json::JsonWriter w(out);
  plan.write_json(w);
  return out;
}

}  // namespace tw::compare
