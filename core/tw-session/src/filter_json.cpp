// Reader of the browse filter list, with the JSON reader's own messages and positions.

#include <array>
#include <optional>

#include "tw/core/json_parser.hpp"
#include "tw/core/json_record_reader.hpp"
#include "tw/session/browse.hpp"

namespace tw::session {
namespace {

using json::detail::err;
using json::detail::Error;
using json::detail::Field;
using json::detail::Parser;
using json::detail::R;

// Error text lists the words in this order, and read_variant_name searches only this array, so an
// operator left out here is refused as unknown.
constexpr std::array kOps{FilterOp::Eq,       FilterOp::NotEq,  FilterOp::Gt,
                          FilterOp::Gte,      FilterOp::Lt,     FilterOp::Lte,
                          FilterOp::Contains, FilterOp::IsNull, FilterOp::IsNotNull};

// Each word is put in backquotes, with ", " before all but the first: for "foo" the text starts
// "unknown variant `foo`, expected one of `eq`, ".
Error unknown_variant(std::string_view word) {
  std::string msg = "unknown variant `" + std::string(word) + "`, expected one of ";
  bool first = true;
  for (FilterOp op : kOps) {
    if (!first) msg += ", ";
    first = false;
    msg += '`';
    msg += to_word(op);
    msg += '`';
  }
  return Parser::custom(std::move(msg));
}

// The variant name of an operator, checked against the nine words right where it ends.
R<FilterOp> read_variant_name(Parser& p) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  // The wrong character is still unread here, so peek_invalid_type can describe it; the quote is
  // consumed only once it is known to be one.
  if (*c != '"') return err(p.fix_position(p.peek_invalid_type("variant identifier")));
  p.eat();
  auto word = p.parse_str();
  if (!word) return err(word.error());
  for (FilterOp op : kOps) {
    if (to_word(op) == *word) return op;
  }
  return err(p.fix_position(unknown_variant(*word)));
}

// An operator: "eq", or {"eq": null}.
R<FilterOp> read_filter_op(Parser& p) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  if (*c == '"') return read_variant_name(p);
  if (*c != '{') return err(p.fix_position(p.peek_invalid_type("enum FilterOp")));
  // Counts this object against the parser's nesting limit; the matching leave() comes after the
  // null has been read.
  if (!p.enter()) return err(p.peek_error("recursion limit exceeded"));
  p.eat();
  auto op = read_variant_name(p);
  if (!op) return op;
  if (auto r = p.parse_object_colon(); !r) return err(r.error());
  // A unit variant carries null.
  auto v = p.parse_whitespace();
  if (!v) return err(p.peek_error("EOF while parsing a value"));
  // One peeked character decides: anything but 'n' is reported as a wrong type, while a misspelt
  // null such as "nul" fails in parse_ident, which checks the remaining "ull".
  if (*v != 'n') return err(p.fix_position(p.peek_invalid_type("unit")));
  p.eat();
  if (auto r = p.parse_ident("ull"); !r) return err(r.error());
  p.leave();
  auto end = p.parse_whitespace();
  if (!end) return err(p.error("EOF while parsing an object"));
  // The object holds exactly one key, so {"eq": null, "x": 1} stops at the comma.
  if (*end != '}') return err(p.error("expected value"));
  p.eat();
  return op;
}

// The member pointer is a template argument, so each text member gets a plain function of the same
// shape as the lambdas in the table of read_rule.
template <std::string FilterRule::*Member>
R<void> read_text_member(Parser& p, FilterRule& r) {
  auto v = json::detail::read_string(p);
  if (!v) return err(v.error());
  r.*Member = std::move(*v);
  return {};
}

// Hands read_record a table that pairs each JSON key with the function storing its value. `op` and
// `join_or` have their own lambdas because they are not strings.
R<FilterRule> read_rule(Parser& p) {
  static const Field<FilterRule> fields[] = {
      {"column", true, read_text_member<&FilterRule::column>},
      {"op", true,
       [](Parser& p, FilterRule& r) -> R<void> {
         auto v = read_filter_op(p);
         if (!v) return err(v.error());
         r.op = *v;
         return {};
       }},
      {"value", true, read_text_member<&FilterRule::value>},
      {"join_or", true,
       [](Parser& p, FilterRule& r) -> R<void> {
         auto v = json::detail::read_bool(p);
         if (!v) return err(v.error());
         r.join_or = *v;
         return {};
       }},
  };
  // The "4 elements" in this text is written by hand and has to follow the number of entries in
  // `fields`.
  return json::detail::read_record(p, "FilterRule", "struct FilterRule with 4 elements", fields);
}

}  // namespace

// Parses the text as a sequence and calls read_rule for its elements, so one bad rule fails the
// whole list.
Result<std::vector<FilterRule>> read_filter_rules(std::string_view json_text) {
  return json::detail::read_document_seq<FilterRule>(json_text, read_rule);
}

}  // namespace tw::session
