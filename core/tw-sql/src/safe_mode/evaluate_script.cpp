// Script-level safe mode: the most severe statement verdict; for mysql every reading of the
// executable comments that a server may run, within fixed budgets that block when exhausted; for
// postgres both readings of backslashes in literals and the calls of built-in functions that no
// read-only statement may make.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lexer_internal.hpp"
#include "safe_mode/classifier.hpp"
#include "safe_mode/mysql_exec_comments.hpp"
#include "safe_mode/pg_call_guard.hpp"
#include "safe_mode/reading_judge.hpp"
#include "safe_mode/script_phases.hpp"
#include "split_internal.hpp"
#include "tw/core/unicode.hpp"
#include "tw/sql/lexer.hpp"
#include "tw/sql/splitter.hpp"

namespace tw::sql {

using safe_mode::evaluate_single_statement_depth;
using safe_mode::VerdictMemo;

namespace {

// Judges each statement as the splitter finds it, from the script's own token list: a statement
// is lexed again only where lexing its text on its own could cut it otherwise.
class StreamJudge final : public detail::StatementVisitor {
 public:
  StreamJudge(std::string_view sql, SafeModeLevel level, SqlDialect dialect, VerdictMemo* memo,
              safe_mode::PgCallGuard* guard)
      : sql_(sql), level_(level), dialect_(dialect), memo_(memo), guard_(guard) {}

  bool statement(const detail::StatementBounds& s) override {
    const std::string_view text = s.text;  // trimmed
    if (guard_ != nullptr) {
      // The statement's verdict is the more severe of its two readings.
      SafeModeAssessment own = judge(s);
      std::optional<SafeModeAssessment> second = guard_->statement(s, own);
      safe_mode::keep_most_severe(held_, std::move(own));
      if (second) safe_mode::keep_most_severe(held_, std::move(*second));
    } else if (memo_ == nullptr) {
      safe_mode::keep_most_severe(held_, judge(s));
    } else {
      const SafeModeAssessment* known = memo_->find(text);
      if (known == nullptr) known = &memo_->add(text, judge(s));
      if (!held_ || is_more_severe(known->safety_class, held_->safety_class)) held_ = *known;
    }
    return held_->safety_class != StatementSafetyClass::Destructive;  // nothing ranks higher
  }

  std::optional<SafeModeAssessment>& held() { return held_; }

 private:
  SafeModeAssessment judge(const detail::StatementBounds& s) {
    return safe_mode::judge_split_statement(sql_, s, level_, dialect_, buffers_);
  }

  std::string_view sql_;
  SafeModeLevel level_;
  SqlDialect dialect_;
  VerdictMemo* memo_;
  safe_mode::PgCallGuard* guard_;
  safe_mode::ViewBuffers buffers_;
  std::optional<SafeModeAssessment> held_;
};

// `tokens` is lex(sql, dialect); `guard`, when given, is offered every statement judged.
SafeModeAssessment stream_verdict(std::string_view sql, const detail::TokenList& tokens,
                                  SafeModeLevel level, SqlDialect dialect, VerdictMemo* memo,
                                  safe_mode::PgCallGuard* guard) {
  StreamJudge judge(sql, level, dialect, memo, guard);
  detail::split_into(sql, dialect, tokens, judge);
  if (!judge.held()) return evaluate_single_statement_depth(sql, level, dialect, 0);
  return std::move(*judge.held());
}

SafeModeAssessment stream_verdict(std::string_view sql, SafeModeLevel level, SqlDialect dialect,
                                  VerdictMemo* memo) {
  return stream_verdict(sql, detail::lex(sql, dialect), level, dialect, memo, nullptr);
}

}  // namespace

SafeModeAssessment evaluate_sql_stream(std::string_view sql, SafeModeLevel level,
                                       SqlDialect dialect) {
  return stream_verdict(sql, level, dialect, nullptr);
}

namespace {

using safe_mode::is_destructive;
using safe_mode::keep_most_severe;
using C = StatementSafetyClass;

constexpr std::size_t kMaxSuffixPositions = 16;
constexpr std::string_view kPrefix = "MySQL executable comment: ";

SafeModeAssessment blocking(std::string_view reason, SafeModeLevel level) {
  return SafeModeAssessment{C::Destructive, action_for(C::Destructive, level), std::string(reason)};
}

void merge_into(SafeModeAssessment& base, std::optional<SafeModeAssessment>& candidate) {
  if (candidate && is_more_severe(candidate->safety_class, base.safety_class)) {
    base.safety_class = candidate->safety_class;
    base.action = candidate->action;
    base.reason = std::string(kPrefix) + candidate->reason;
  }
}

}  // namespace

namespace safe_mode {

// Phase 3: every body on its own, the script with the bodies stripped, and the text after each
// body that could hide what follows.
std::optional<SafeModeAssessment> examine_mysql_comment_bodies(std::string_view sql,
                                                               SafeModeLevel level,
                                                               bool& suffix_limit) {
  std::optional<SafeModeAssessment> c;
  VerdictMemo memo;
  const auto stream = [&](std::string_view t) {
    return stream_verdict(t, level, SqlDialect::Mysql, &memo);
  };
  const std::vector<SqlToken> tokens = tokenize(sql, SqlDialect::Mysql);
  auto raw = [&](const SqlToken& t) {
    return sql.substr(static_cast<std::size_t>(t.byte_start),
                      static_cast<std::size_t>(t.byte_end - t.byte_start));
  };
  auto body_of = [&](const SqlToken& t) -> std::optional<std::string_view> {
    if (t.kind != SqlTokenKind::Comment) return std::nullopt;
    return safe_mode::mysql_exec_comment_body(raw(t));
  };
  std::size_t last_exec = tokens.size();
  for (std::size_t k = tokens.size(); k-- > 0;) {
    if (body_of(tokens[k])) {
      last_exec = k;
      break;
    }
  }

  std::string stripped;
  stripped.reserve(sql.size());
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const auto body = body_of(tokens[k]);
    if (!body) {
      stripped.append(raw(tokens[k]));
      continue;
    }
    keep_most_severe(c, stream(*body));
    if (is_destructive(c)) return c;
    const bool swallow = safe_mode::mysql_comment_body_can_swallow_following(*body);
    if (!swallow && !safe_mode::mysql_comment_body_can_mask_following(*body)) {
      stripped.push_back(' ');
      stripped.append(*body);
      stripped.push_back(' ');
      continue;
    }
    stripped.push_back(' ');
    if (k == last_exec) continue;
    const std::string_view rest =
        unicode::trim_start(sql.substr(static_cast<std::size_t>(tokens[k].byte_end)));
    if (!swallow && (rest.empty() || rest.front() == ';')) continue;
    if (positions.size() < kMaxSuffixPositions) {
      positions.push_back(static_cast<std::size_t>(tokens[k].byte_end));
    } else {
      suffix_limit = true;
    }
  }
  keep_most_severe(c, stream(stripped));
  if (is_destructive(c)) return c;
  for (const std::size_t pos : positions) {
    const auto u =
        safe_mode::unwrap_mysql_executable_comments_with_branches(sql.substr(pos),
                                                                  /*with_branches=*/false);
    if (!u) continue;
    keep_most_severe(c, stream(u->text));
    if (is_destructive(c)) return c;
  }
  return c;
}

}  // namespace safe_mode

namespace {

// The statements' verdict, each statement read as the server reads it with
// standard_conforming_strings on and off, then the calls of built-in functions that a statement
// read as a query makes: a finding replaces the statements' verdict only when more severe, so a
// statement refused on its own keeps its reason.
// `read_differently`: whether a statement may read otherwise with standard_conforming_strings
// off (PgCallGuard::read_differently).
SafeModeAssessment evaluate_postgres_statements(std::string_view sql,
                                                const detail::TokenList& tokens,
                                                SafeModeLevel level, bool& read_differently) {
  safe_mode::PgCallGuard guard(sql, level);
  SafeModeAssessment base =
      stream_verdict(sql, tokens, level, SqlDialect::Postgres, nullptr, &guard);
  read_differently = guard.read_differently();
  std::optional<SafeModeAssessment> call = guard.verdict(tokens, base.safety_class);
  if (!call) return base;
  call->action = action_for(call->safety_class, level);
  return std::move(*call);
}

// A host may send the whole script as one simple query. A server with
// standard_conforming_strings off then cuts it at other semicolons than the splitter, which reads
// it with the setting on: "SELECT 'a\'; SELECT ' ; DELETE FROM t; --'" is two reads statement by
// statement and a DELETE as a whole. So the script is read whole that way as well, and judged
// like any script (its literals are escape strings by then, which both readings take alike).
// Where every statement reads alike both ways, so does the script.
SafeModeAssessment evaluate_postgres(std::string_view sql, SafeModeLevel level) {
  const detail::TokenList tokens = detail::lex(sql, SqlDialect::Postgres);
  bool read_differently = false;
  SafeModeAssessment base = evaluate_postgres_statements(sql, tokens, level, read_differently);
  if (base.safety_class == C::Destructive || !read_differently || tokens.size() == 0) {
    return base;
  }
  safe_mode::NonconformingReading whole;
  std::size_t budget = 8 * sql.size() + (std::size_t{1} << 20);
  switch (whole.read(sql, tokens, 0, tokens.size() - 1, budget)) {
    case safe_mode::NonconformingReading::Outcome::Alike:
    case safe_mode::NonconformingReading::Outcome::Refused:
      return base;
    case safe_mode::NonconformingReading::Outcome::OutOfBudget:
      return blocking(safe_mode::kSecondReadingBudgetReason, level);
    case safe_mode::NonconformingReading::Outcome::Written:
      break;
  }
  const std::string_view text = whole.text();
  std::optional<SafeModeAssessment> held = std::move(base);
  safe_mode::keep_most_severe(
      held, evaluate_postgres_statements(text, detail::lex(text, SqlDialect::Postgres), level,
                                         read_differently));
  return std::move(*held);
}

}  // namespace

SafeModeAssessment evaluate_safe_mode(std::string_view sql, SafeModeLevel level,
                                      SqlDialect dialect) {
  if (dialect == SqlDialect::Postgres) return evaluate_postgres(sql, level);
  if (dialect != SqlDialect::Mysql || !safe_mode::contains_mysql_exec_marker(sql)) {
    return evaluate_sql_stream(sql, level, dialect);
  }
  safe_mode::MysqlReadings readings(sql, level);
  SafeModeAssessment base = readings.base();
  // Nothing outranks destructive, and only a more severe reading replaces the base verdict.
  if (base.safety_class == C::Destructive) return base;

  bool limit = false;
  std::optional<SafeModeAssessment> c = readings.explore(limit);
  if (limit && !is_destructive(c)) {
    c = blocking("MySQL executable comment branch limit exceeded (blocked fail-closed)", level);
  }
  merge_into(base, c);
  if (base.safety_class == C::Destructive) return base;

  bool suffix_limit = false;
  c = safe_mode::examine_mysql_comment_bodies(sql, level, suffix_limit);
  if (suffix_limit && !is_destructive(c)) {
    c = blocking("MySQL executable comment suffix analysis limit exceeded (blocked fail-closed)",
                 level);
  }
  merge_into(base, c);
  return base;
}

}  // namespace tw::sql
