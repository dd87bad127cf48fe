#pragma once

// Typed record readers on top of the streaming Parser: scalars, optional values, sequences and
// records given either as objects (members in any order, unknown members skipped, each field at
// most once) or as arrays holding every field in order. Messages follow the reader's convention
// ("missing field `x`", "invalid type: ..., expected ..."), positioned where the record ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/error.hpp"
#include "tw/core/json_parser.hpp"

namespace tw::json::detail {

inline Error duplicate_field(std::string_view name) {
  return Parser::custom("duplicate field `" + std::string(name) + "`");
}
inline Error missing_field(std::string_view name) {
  return Parser::custom("missing field `" + std::string(name) + "`");
}

// ---- scalar readers ------------------------------------------------------------------------

inline R<std::string> read_string(Parser& p) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  if (*c != '"') return err(p.fix_position(p.peek_invalid_type("a string")));
  p.eat();
  return p.parse_str();
}

inline R<bool> read_bool(Parser& p) {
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

inline R<std::uint64_t> read_u64(Parser& p) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  const std::size_t start = p.index();
  if (*c == '-' || (*c >= '0' && *c <= '9')) {
    const bool positive = *c != '-';
    if (!positive) p.eat();
    auto n = p.parse_number(positive, start);
    if (!n) return err(n.error());
    switch (n->kind()) {
      case Number::Kind::U64:
        return n->u64();
      case Number::Kind::I64:
        return err(p.fix_position(Parser::custom("invalid value: integer `" +
                                                 std::to_string(n->i64()) + "`, expected u64")));
      case Number::Kind::F64:
        return err(p.fix_position(Parser::custom("invalid type: floating point `" +
                                                 message_float(n->f64()) + "`, expected u64")));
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

// Reads an object of string keys to values read by `value` into a map (insert_or_assign), in
// document order: a key given twice keeps its last value.
template <class Map, class F>
R<Map> read_map(Parser& p, F value) {
  auto c = p.parse_whitespace();
  if (!c) return err(p.peek_error("EOF while parsing a value"));
  if (*c != '{') return err(p.fix_position(p.peek_invalid_type("a map")));
  if (!p.enter()) return err(p.peek_error("recursion limit exceeded"));
  p.eat();
  Map out;
  bool first = true;
  std::optional<Error> failure;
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
    if (auto r = p.parse_object_colon(); !r) {
      failure = r.error();
      break;
    }
    auto v = value(p);
    if (!v) {
      failure = v.error();
      break;
    }
    out.insert_or_assign(std::move(*key), std::move(*v));
  }
  p.leave();
  auto end = p.end_map();
  if (failure) return err(p.fix_position(std::move(*failure)));
  if (!end) return err(end.error());
  return out;
}

// In the array form the fields come in order; an array may stop after `min_elements` of them
// (by default all are needed), the fields left out keeping their defaults.
template <class Rec, std::size_t N>
R<Rec> read_record(Parser& p, std::string_view struct_name, std::string_view expecting,
                   const Field<Rec> (&fields)[N], std::size_t min_elements = N) {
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
        if (k < min_elements) {
          failure = Parser::custom("invalid length " + std::to_string(k) + ", expected " +
                                   std::string(expecting));
        }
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

// Reads a whole text as one sequence of records, white space around it allowed. A failure is
// InvalidArgument with the reader's "<description> at line L column C".
template <class T, class F>
Result<std::vector<T>> read_document_seq(std::string_view text, F element) {
  Parser p(text, {});
  auto items = read_seq<T>(p, element);
  if (items) {
    if (auto e = p.end(); !e) items = err(e.error());
  }
  if (!items) {
    auto e = p.fix_position(items.error());
    return fail(ErrorCode::InvalidArgument,
                ParseError{std::move(e.msg), e.line, e.column}.to_string());
  }
  return std::move(*items);
}

}  // namespace tw::json::detail
