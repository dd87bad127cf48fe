// The preview and the two commits of a table's staged changes: the plan built from the session
// and the ledger, the safe-mode gate, the one transaction through the session's driver, and the
// ledger emptied only after it succeeded.

#include "commit.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "boundary.hpp"
#include "catalog.hpp"
#include "literal_safety.hpp"
#include "registry.hpp"
#include "staging.hpp"
#include "tw/core/unicode.hpp"
#include "tw/net/runtime.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

namespace {

namespace rc {
constexpr std::string_view kCommitFailed = "commit_failed";
constexpr std::string_view kUnsupported = "unsupported";
constexpr std::string_view kPermissionDenied = "permission_denied";
constexpr std::string_view kConfirmationRequired = "safe_mode_confirmation_required";
constexpr std::string_view kBiometricRequired = "safe_mode_biometric_required";
}  // namespace rc

constexpr std::string_view kTableEmpty = "table name cannot be empty";
constexpr std::string_view kReadOnly = "cannot commit staged changes on a read-only session";
constexpr std::string_view kRedisCommit =
    "SQL transactional commits are not supported on Redis key-value sessions";
constexpr std::string_view kConnectionId = "ffi-session";

std::int64_t commit_time() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0 || seconds > std::numeric_limits<std::int64_t>::max()) return 0;
  return static_cast<std::int64_t>(seconds);
}

// Preview and commit build the same target, so the preview shows the statements a commit runs.
session::CommitTarget commit_target(const SessionState& session, const std::string& schema,
                                    const std::string& table, SafeModeLevel level) {
  session::CommitTarget target{
      .schema = unicode::is_blank(schema) ? std::nullopt : std::optional<std::string>(schema),
      .connection_id = std::string(kConnectionId),
      .database_name = session.database,
      .table = table,
      .dialect = session.dialect,
      .safe_mode_level = level,
      .qualify_sqlite_schema = false,
      .untyped_columns = untyped_columns_of(session, schema, table)};
  if (auto attached = sqlite_schema_to_name(session, schema)) {
    target.schema = std::move(attached);
    target.qualify_sqlite_schema = true;
  }
  return target;
}

// A connection that would not read the plan's literals as written (a backslash that escapes, a
// value stored in another encoding) is refused before any statement is built; a ledger with
// nothing pending builds none, so it passes.
CallResult<void> check_literal_safety(const SessionState& session,
                                      const session::PendingChangeLedger* ledger) {
  if (ledger == nullptr || ledger->pending_count() == 0) return {};
  return check_literals_read_as_written(session, WrittenSql::StagedChanges);
}

// The gate on the strictest action of the plan.
CallResult<void> gate(const sql::SafeModeAssessment& strictest, bool confirmed, bool biometric) {
  switch (strictest.action) {
    case sql::SafeModeAction::Allow:
      return {};
    case sql::SafeModeAction::Confirm:
      if (confirmed) return {};
      return call_error(rc::kConfirmationRequired, strictest.reason);
    case sql::SafeModeAction::RequireBiometric:
      if (biometric) return {};
      return call_error(rc::kBiometricRequired, strictest.reason);
  }
  throw InternalFault("unknown safe-mode action");
}

// "id = 8", "a = 1 and b = x": a rewind entry's row key as the user reads the row, each value
// by its display text.
std::string readable_key(const std::string& primary_key_json) {
  const auto pairs = json::parse(primary_key_json);
  if (!pairs || !pairs->is_array()) return primary_key_json;
  std::string out;
  for (const json::Value& pair : pairs->as_array()) {
    if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string() ||
        !pair.as_array()[1].is_string()) {
      return primary_key_json;
    }
    const std::string& key_text = pair.as_array()[1].as_string();
    if (!out.empty()) out += " and ";
    out += pair.as_array()[0].as_string();
    out += " = ";
    const auto cell = session::cell_of_canonical_key(key_text);
    out += cell ? cell->display_text() : key_text;
  }
  return out;
}

// A keyed UPDATE or DELETE must change exactly its one row. None means the row is gone, or its
// key changed, since the host read it; more means the key does not single it out. Either way
// the whole commit is refused, rather than answered as a success while the edit did not land.
// Where the engine's count does not tell (a view, rules, INSTEAD OF triggers), the rows that the
// key matched just before the statement do.
std::optional<TwError> check_keyed_row(const storage::RewindEntry& entry, std::size_t statement,
                                       std::uint64_t changed,
                                       std::optional<std::uint64_t> matched) {
  if (entry.operation != "update" && entry.operation != "delete") return std::nullopt;
  const std::uint64_t rows = matched.value_or(changed);
  if (rows == 1) return std::nullopt;
  std::string message = "statement #" + std::to_string(statement + 1) + " failed: the row to " +
                        entry.operation + " with " + readable_key(entry.primary_key_json);
  message += rows == 0 ? std::string(" was not found")
                       : " is not unique (" + std::to_string(rows) + " rows matched)";
  message += "; it may have been changed since it was read";
  return TwError{ErrorCode::Conflict, std::move(message)};
}

// What the keyed statements need of the table before the transaction: nothing when there are
// none.
template <class Describe>
CallResult<WriteTarget> describe_target(const session::StagedCommitPlan& plan,
                                        Describe&& describe) {
  if (!plan.has_keyed_statements()) return WriteTarget{};
  Result<WriteTarget> described = std::forward<Describe>(describe)();
  if (!described) return call_error(rc::kCommitFailed, std::move(described.error().message));
  return std::move(*described);
}

// The plan's statements in one transaction through the session's driver. Just before each
// keyed statement its row is read, so that its rewind entry restores what was there; then the
// statement is checked against its row. The total of rows changed.
CallResult<std::uint64_t> run_transaction(SessionState& session, const std::string& schema,
                                          const std::string& table,
                                          session::StagedCommitPlan& plan) {
  auto& connection = session.driver.connection;
  WriteTarget target;
  std::vector<std::optional<std::uint64_t>> matched(plan.statements.size());
  std::optional<ColumnarResultSet> before;  // of the statement running, until it is restored
  TransactionOptions options{
      .read = [&](std::size_t k, ReadPoint when) { return plan.row_read(k, target, when); },
      .take_read =
          [&](std::size_t k, ReadPoint when, ColumnarResultSet rows) {
            if (when == ReadPoint::Before) {
              if (target.count_untold) matched[k] = session::StagedCommitPlan::rows_matched(rows);
              before = std::move(rows);
              if (!plan.row_read(k, target, ReadPoint::After)) {
                plan.restore_from_read(k, target, *before);
              }
            } else if (before) {
              plan.restore_from_read(k, target, *before, rows.row_count > 0);
            }
          },
      .check_changes =
          [&](std::size_t k, std::uint64_t changed) {
            return check_keyed_row(plan.rewind_entries.at(k), k, changed, matched[k]);
          }};
  Result<std::uint64_t> outcome;
  if (auto* sqlite = std::get_if<sqlite::SqliteDriver>(&connection)) {
    auto described = describe_target(plan, [&] {
      const std::optional<std::string> attached = sqlite_schema_to_name(session, schema);
      return sqlite->describe_write_target(attached, table);
    });
    if (!described) return std::unexpected(std::move(described.error()));
    target = std::move(*described);
    outcome = sqlite->execute_transaction(plan.statements, options);
  } else if (auto* postgres = std::get_if<postgres::PostgresDriver>(&connection)) {
    if (auto pool = runtime(); !pool) {
      return call_error(code::kInternal, std::move(pool.error().message));
    }
    auto described = describe_target(plan, [&] {
      return net::block_on(*postgres, postgres->describe_write_target(plan.table_reference()));
    });
    if (!described) return std::unexpected(std::move(described.error()));
    target = std::move(*described);
    outcome = net::block_on(
        *postgres, postgres->execute_transaction(std::move(plan.statements), std::move(options)));
  } else {
    return call_error(rc::kUnsupported, std::string(kRedisCommit));
  }
  if (!outcome) return call_error(rc::kCommitFailed, std::move(outcome.error().message));
  return *outcome;
}

// {"affected_rows","committed_statements","rewind_entries"}: a dynamic object, so the keys and
// each entry's keys come in byte order.
char* commit_reply(std::uint64_t affected_rows, std::uint64_t statements,
                   const session::StagedCommitPlan* plan) {
  std::string out;
  if (plan != nullptr) {
    // Room for every entry at once: a large commit's reply runs to megabytes.
    std::size_t size = 128;
    for (const auto& e : plan->rewind_entries) {
      size += 256 + e.primary_key_json.size() + e.rollback_sql.size() +
              (e.before_json ? e.before_json->size() : 0) +
              (e.after_json ? e.after_json->size() : 0);
    }
    out.reserve(size + size / 4);
  }
  json::JsonWriter w(out);
  w.begin_object();
  w.member_u64("affected_rows", affected_rows);
  w.member_u64("committed_statements", statements);
  w.key("rewind_entries");
  w.begin_array();
  if (plan != nullptr) {
    for (const auto& entry : plan->rewind_entries) entry.write_value_json(w);
  }
  w.end_array();
  w.end_object();
  return to_c_string(out);
}

struct CommitArgs {
  std::string schema;
  std::string table;
  SafeModeLevel level = SafeModeLevel::Off;
  bool confirmed = true;
  bool biometric = true;
};

char* commit_staged_inner(std::uint64_t handle, const CommitArgs& a) {
  auto locked = lock_session(handle);
  if (!locked) return json_err(locked.error());
  SessionState& session = **locked;
  if (unicode::is_blank(a.table)) return json_err(code::kInvalidArgument, kTableEmpty);
  if (session.read_only) return json_err(rc::kPermissionDenied, kReadOnly);
  const auto found = resolve_ledger_ref_with_key(session, a.schema, a.table);
  if (!found) return commit_reply(0, 0, nullptr);
  if (auto safe = check_literal_safety(session, found->ledger); !safe) {
    return json_err(safe.error());
  }
  // At level off every statement is allowed: the gate needs no rating of them.
  const auto rate = a.level == SafeModeLevel::Off ? session::PendingChangeLedger::Rate::No
                                                  : session::PendingChangeLedger::Rate::Yes;
  session::StagedCommitPlan plan = found->ledger->build_commit_plan(
      commit_target(session, a.schema, a.table, a.level), commit_time(), rate);
  if (plan.statements.empty()) return commit_reply(0, 0, nullptr);
  if (auto passed = gate(plan.strictest_safe_mode, a.confirmed, a.biometric); !passed) {
    return json_err(passed.error());
  }
  const std::size_t statements = plan.statements.size();
  auto affected = run_transaction(session, a.schema, a.table, plan);
  if (!affected) return json_err(affected.error());
  if (auto ledger = session.ledgers.find(found->key); ledger != session.ledgers.end()) {
    ledger->second.discard_all();
  }
  return commit_reply(*affected, statements, &plan);
}

char* preview(SessionState& session, const std::string& schema, const std::string& table,
              const std::string& level_text) {
  if (unicode::is_blank(table)) return json_err(code::kInvalidArgument, kTableEmpty);
  const SafeModeLevel level = parse_safe_mode(level_text);
  const auto found = resolve_ledger_ref_with_key(session, schema, table);
  if (auto safe = check_literal_safety(session, found ? found->ledger : nullptr); !safe) {
    return json_err(safe.error());
  }
  const session::PendingChangeLedger empty;
  const session::PendingChangeLedger& ledger = found ? *found->ledger : empty;
  const session::StagedCommitPlan plan =
      ledger.build_commit_plan(commit_target(session, schema, table, level), commit_time());
  return json_ok([&](json::JsonWriter& w) { plan.write_json(w); });
}

}  // namespace

SafeModeLevel parse_safe_mode(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return SafeModeLevel::Alert;
  const std::string word = unicode::ascii_lower(trimmed);
  if (word == "off") return SafeModeLevel::Off;
  if (word == "guarded") return SafeModeLevel::Guarded;
  return SafeModeLevel::Alert;
}

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

char* tw_session_preview_sql_json(uint64_t session, const char* schema, const char* table,
                                  const char* safe_mode) {
  return trap_text([&] {
    const std::string sch = read_text(schema);
    const std::string tab = read_text(table);
    const std::string level = read_text(safe_mode);
    return with_session(session, [&](SessionState& s) { return preview(s, sch, tab, level); });
  });
}

char* tw_session_commit_staged_checked_json(uint64_t session, const char* schema, const char* table,
                                            const char* safe_mode, int32_t confirmed,
                                            int32_t biometric) {
  return trap_text([&] {
    CommitArgs args{.schema = read_text(schema),
                    .table = read_text(table),
                    .level = parse_safe_mode(read_text(safe_mode)),
                    .confirmed = confirmed != 0,
                    .biometric = biometric != 0};
    return commit_staged_inner(session, args);
  });
}

char* tw_session_commit_staged_json(uint64_t session, const char* schema, const char* table) {
  return trap_text([&] {
    return commit_staged_inner(session,
                               CommitArgs{.schema = read_text(schema), .table = read_text(table)});
  });
}

}  // extern "C"
