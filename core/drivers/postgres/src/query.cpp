// PostgresDriver::execute_query and PostgresDriver::execute_transaction.

#include <chrono>
#include <limits>

#include "cell_decode.hpp"
#include "classify.hpp"
#include "plain_read.hpp"
#include "tw/postgres/driver.hpp"
#include "wire/connection.hpp"

namespace tw::postgres {
namespace {

constexpr std::string_view kPrepareContext = "postgres prepare failed";
constexpr std::string_view kExecuteContext = "postgres execute failed";
constexpr std::string_view kQueryContext = "postgres query failed";
constexpr std::string_view kStreamContext = "postgres row stream failed";
constexpr std::string_view kBeginContext = "postgres begin transaction failed";
constexpr std::string_view kCommitContext = "postgres commit failed";

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

struct ColumnPlan {
  const wire::PgType* type = nullptr;  // as described, for messages
  CellKind text_kind = CellKind::Text;
};

// Appends one decoded value as the next cell of the row being built; text and bytes go straight
// into a text or binary lane without an intermediate cell where the lane takes them as they are.
void push_value(ColumnarResultSet& rs, std::size_t column, const ColumnPlan& plan,
                const CellView& v) {
  switch (v.kind) {
    case CellKind::Null:
      rs.push_cell(CellValue::null());
      return;
    case CellKind::Int64:
      rs.push_cell(CellValue::int64(v.i));
      return;
    case CellKind::Float64:
      rs.push_cell(CellValue::float64(v.f));
      return;
    case CellKind::Bool:
      rs.push_cell(CellValue::boolean(v.b));
      return;
    case CellKind::Decimal:
    case CellKind::Text:
    case CellKind::Timestamp:
    case CellKind::Json:
      if (v.kind == plan.text_kind && rs.lane(column).form() == TypedColumnLane::Form::Text) {
        rs.push_text(v.text);
      } else {
        rs.push_cell(v.to_value());
      }
      return;
    case CellKind::Binary:
      if (rs.lane(column).form() == TypedColumnLane::Form::Binary) {
        rs.push_binary(v.bytes);
      } else {
        rs.push_cell(v.to_value());
      }
      return;
  }
}

const wire::PgType& unknown_type() {
  static const wire::PgType t{0, "unknown", "", wire::TypeKind::Pseudo, nullptr};
  return t;
}

}  // namespace

asio::awaitable<Result<ColumnarResultSet>> PostgresDriver::execute_query(
    std::string sql, std::optional<std::uint64_t> max_rows) {
  const auto start = Clock::now();
  wire::Connection& conn = *conn_;

  auto st = co_await conn.prepare(sql);
  if (!st) co_return std::unexpected(classify_pg_error(st.error(), kPrepareContext, false));
  const std::vector<wire::Column>& columns = *st->columns();

  if (columns.empty()) {
    auto affected = co_await conn.execute(*st);
    if (!affected) {
      co_return std::unexpected(classify_pg_error(affected.error(), kExecuteContext, false));
    }
    ColumnarResultSet rs{std::vector<ColumnMeta>{}};
    rs.affected_rows = *affected;
    rs.execution_time_ms = elapsed_ms(start);
    co_return rs;
  }

  std::vector<ColumnMeta> metas;
  std::vector<ColumnPlan> plans;
  metas.reserve(columns.size());
  plans.reserve(columns.size());
  for (const auto& c : columns) {
    const wire::PgType& type = c.type ? *c.type : unknown_type();
    ColumnMeta meta;
    meta.name = c.name;
    meta.type_name = type.name;
    meta.col_type = map_pg_type(type);
    plans.push_back(ColumnPlan{&type, text_kind_for(meta.col_type)});
    metas.push_back(std::move(meta));
  }
  ColumnarResultSet rs(std::move(metas));

  // A plain read outside a transaction block, on a connection that can send a cancel at all,
  // runs unbounded, so that the server may plan it with parallel workers (it never does for an
  // Execute with a row limit), and is cancelled once the row beyond the cap is here: that undoes
  // nothing anyone relies on. Anything else is asked for one row beyond the cap, where the
  // server stops, so that what it did up to there stays as it was. A cap beyond the protocol's row
  // limit (a signed 32-bit count) streams the result and drops what lies beyond the cap without
  // decoding it.
  const bool stoppable = max_rows && conn.transaction_status() == wire::TransactionStatus::Idle &&
                         conn.can_cancel() && is_plain_read(sql);
  const wire::RowControl enough = stoppable ? wire::RowControl::Cancel : wire::RowControl::Stop;
  std::uint32_t limit = 0;
  constexpr auto kMaxLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (max_rows && !stoppable && *max_rows < kMaxLimit) {
    limit = static_cast<std::uint32_t>(*max_rows + 1);
  }

  std::optional<TwError> decode_error;
  std::string scratch;
  CellView value;
  const std::size_t ncols = plans.size();
  wire::RowHandler on_row = [&](const wire::DataRowView& row) {
    if (max_rows && rs.row_count >= *max_rows) {
      rs.truncated = true;
      return enough;
    }
    for (std::size_t i = 0; i < ncols; ++i) {
      auto raw = row.raw(i);
      if (!raw) {
        rs.push_cell(CellValue::null());
        continue;
      }
      if (auto d = decode_pg_value(*plans[i].type, *raw, scratch, value); !d) {
        decode_error = pg_cell_error(i, *plans[i].type, d.error());
        return enough;
      }
      push_value(rs, i, plans[i], value);
    }
    rs.end_row();
    return wire::RowControl::Continue;
  };

  bool bound = false;
  auto outcome = co_await conn.query(*st, {}, on_row, limit, wire::Format::Binary, &bound);
  if (decode_error) co_return std::unexpected(std::move(*decode_error));
  if (!outcome) {
    co_return std::unexpected(
        classify_pg_error(outcome.error(), bound ? kStreamContext : kQueryContext, false));
  }
  rs.execution_time_ms = elapsed_ms(start);
  co_return rs;
}

asio::awaitable<std::optional<TwError>> PostgresDriver::read_in_transaction(
    std::size_t statement, ReadPoint when, const TransactionOptions& options) {
  if (!options.read) co_return std::nullopt;
  std::optional<std::string> sql = options.read(statement, when);
  if (!sql) co_return std::nullopt;
  auto rows = co_await execute_query(std::move(*sql));
  if (!rows) {
    co_return TwError{rows.error().code, "statement #" + std::to_string(statement + 1) +
                                             " failed: " + rows.error().message};
  }
  if (options.take_read) options.take_read(statement, when, std::move(*rows));
  co_return std::nullopt;
}

asio::awaitable<Result<std::uint64_t>> PostgresDriver::execute_transaction(
    std::vector<std::string> statements, TransactionOptions options) {
  wire::Connection& conn = *conn_;
  if (auto begin = co_await conn.simple_query("START TRANSACTION"); !begin) {
    co_return std::unexpected(classify_pg_error(begin.error(), kBeginContext, false));
  }
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < statements.size(); ++k) {
    std::optional<TwError> failure = co_await read_in_transaction(k, ReadPoint::Before, options);
    // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
    wire::WireResult<std::uint64_t> affected = std::unexpected(wire::WireError{});
    if (!failure) {
      auto st = co_await conn.prepare(statements[k]);
      if (st) {
        affected = co_await conn.execute(*st);
      } else {
        affected = std::unexpected(std::move(st.error()));
      }
    }
    if (!failure && !affected) {
      failure = classify_pg_error(affected.error(),
                                  "statement #" + std::to_string(k + 1) + " failed", false);
    }
    if (!failure) failure = co_await read_in_transaction(k, ReadPoint::After, options);
    if (!failure) {
      total += *affected;  // wraps on overflow
      if (options.check_changes) failure = options.check_changes(k, *affected);
    }
    if (failure) {
      // Abandon the transaction: the server rolls back as soon as the request arrives; its
      // answer is read with the next request.
      conn.queue_simple_query("ROLLBACK");
      co_await conn.send_queued();
      co_return std::unexpected(std::move(*failure));
    }
  }
  if (auto commit = co_await conn.simple_query("COMMIT"); !commit) {
    co_return std::unexpected(classify_pg_error(commit.error(), kCommitContext, false));
  }
  co_return total;
}

}  // namespace tw::postgres
