// What the postgres dialect makes of each script, for the comparison with PostgreSQL's own
// scanner and parser (compare.mjs). Each line on stdin is a JSON array of scripts; the answer is
// one line on stdout, a JSON array with per script
// {"tokens":[[kind,byte_start,byte_end],...],"safety_class","reason"}: the string, identifier
// and comment tokens of the lexer and the guarded safe-mode verdict. One process serves many
// batches, so that reducing a script costs no process start per step.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "tw/core/json.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/safe_mode.hpp"

namespace {

using tw::sql::SqlTokenKind;

void write_script(tw::json::JsonWriter& w, const std::string& sql) {
  w.begin_object();
  w.key("tokens");
  w.begin_array();
  for (const tw::sql::SqlToken& t : tw::sql::tokenize(sql, tw::sql::SqlDialect::Postgres)) {
    // The spans compared are those of quoted forms and comments; the rest only adds bulk.
    if (t.kind != SqlTokenKind::StringLiteral && t.kind != SqlTokenKind::Identifier &&
        t.kind != SqlTokenKind::Comment) {
      continue;
    }
    w.begin_array();
    w.string(tw::sql::to_word(t.kind));
    w.uint64(t.byte_start);
    w.uint64(t.byte_end);
    w.end_array();
  }
  w.end_array();
  const tw::sql::SafeModeAssessment a = tw::sql::evaluate_safe_mode(
      sql, tw::SafeModeLevel::Guarded, tw::sql::SqlDialect::Postgres);
  w.member("safety_class", tw::sql::to_word(a.safety_class));
  w.member("reason", a.reason);
  w.end_object();
}

int run() {
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    const auto scripts = tw::json::parse(line);
    if (!scripts || !scripts->is_array()) {
      std::cerr << "pg_parser_diff_probe: expected a JSON array of strings per line\n";
      return 2;
    }
    out.clear();
    tw::json::JsonWriter w(out);
    w.begin_array();
    for (const tw::json::Value& s : scripts->as_array()) {
      if (!s.is_string()) {
        std::cerr << "pg_parser_diff_probe: every element must be a string\n";
        return 2;
      }
      write_script(w, s.as_string());
    }
    w.end_array();
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) return 1;
  }
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::cerr << "pg_parser_diff_probe: " << e.what() << '\n';
    return 1;
  }
}
