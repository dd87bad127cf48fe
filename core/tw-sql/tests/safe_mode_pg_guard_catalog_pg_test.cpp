// The PostgreSQL guard's list of functions against the server's own catalog: every volatile
// function of the core and of every extension the server offers is either refused by the guard
// or judged harmless below, with its reason. A new server version or extension whose volatile
// function nobody judged fails here, so the list is complete by construction rather than by
// attack.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pg_admin.hpp"
#include "test_env.hpp"
#include "tw/net/runtime.hpp"
#include "tw/sql/quote.hpp"
#include "tw/sql/safe_mode.hpp"

namespace tw::sql {
namespace {

// Volatile functions that change nothing that a rolled-back read-only transaction leaves behind,
// nor any state of the session or the server that outlives the statement. Grouped by reason.
const std::set<std::string_view> kHarmless = {
    // Clocks and random draws; the pgcrypto encryptions are volatile for their random keys.
    "clock_timestamp",
    "timeofday",
    "random",
    "normal_rand",
    "gen_random_uuid",
    "gen_random_bytes",
    "gen_salt",
    "pgp_pub_encrypt",
    "pgp_pub_encrypt_bytea",
    "pgp_sym_encrypt",
    "pgp_sym_encrypt_bytea",
    "uuid_generate_v1",
    "uuid_generate_v1mc",
    "uuid_generate_v4",
    // A wait ends with the statement.
    "pg_sleep",
    "pg_sleep_for",
    "pg_sleep_until",
    // Released, closed or dropped when the transaction ends: transaction-level advisory locks, an
    // exported snapshot, large-object descriptors, the transaction's statistics snapshot.
    "pg_advisory_xact_lock",
    "pg_advisory_xact_lock_shared",
    "pg_try_advisory_xact_lock",
    "pg_try_advisory_xact_lock_shared",
    "pg_export_snapshot",
    "lo_open",
    "lo_close",
    "lo_lseek",
    "lo_lseek64",
    "lo_tell",
    "lo_tell64",
    "pg_stat_clear_snapshot",
    // Reads of large objects and of sequence state.
    "loread",
    "lo_get",
    "currval",
    "lastval",
    "pg_sequence_last_value",
    // Reads of the server's state: activity, locks, transactions, WAL positions, recovery, the
    // control file, configuration files, memory, collation versions, connection encryption.
    "current_query",
    "pg_blocking_pids",
    "pg_safe_snapshot_blocking_pids",
    "pg_isolation_test_session_is_blocked",
    "pg_lock_status",
    "pg_prepared_xact",
    "pg_last_committed_xact",
    "pg_xact_commit_timestamp",
    "pg_xact_commit_timestamp_origin",
    "pg_xact_status",
    "txid_status",
    "pg_current_wal_flush_lsn",
    "pg_current_wal_insert_lsn",
    "pg_current_wal_lsn",
    "pg_last_wal_receive_lsn",
    "pg_last_wal_replay_lsn",
    "pg_last_xact_replay_timestamp",
    "pg_is_in_recovery",
    "pg_is_wal_replay_paused",
    "pg_get_wal_replay_pause_state",
    "pg_get_wal_resource_managers",
    "pg_control_checkpoint",
    "pg_control_init",
    "pg_control_recovery",
    "pg_control_system",
    "pg_current_logfile",
    "pg_hba_file_rules",
    "pg_ident_file_mappings",
    "pg_show_all_file_settings",
    "pg_get_backend_memory_contexts",
    "pg_get_shmem_allocations",
    "pg_get_multixact_members",
    "pg_notification_queue_usage",
    "pg_jit_available",
    "pg_collation_actual_version",
    "pg_database_collation_actual_version",
    "pg_old_snapshot_time_mapping",
    "pg_buffercache_pages",
    "ssl_cipher",
    "ssl_client_cert_present",
    "ssl_client_dn",
    "ssl_client_dn_field",
    "ssl_client_serial",
    "ssl_extension_info",
    "ssl_is_used",
    "ssl_issuer_dn",
    "ssl_issuer_field",
    "ssl_version",
    // Statistics read; a flush sends sooner what the backend sends anyway.
    "pg_stat_get_recovery_prefetch",
    "pg_stat_get_xact_blocks_fetched",
    "pg_stat_get_xact_blocks_hit",
    "pg_stat_get_xact_function_calls",
    "pg_stat_get_xact_function_self_time",
    "pg_stat_get_xact_function_total_time",
    "pg_stat_get_xact_numscans",
    "pg_stat_get_xact_tuples_deleted",
    "pg_stat_get_xact_tuples_fetched",
    "pg_stat_get_xact_tuples_hot_updated",
    "pg_stat_get_xact_tuples_inserted",
    "pg_stat_get_xact_tuples_returned",
    "pg_stat_get_xact_tuples_updated",
    "pg_stat_have_stats",
    "pg_stat_statements",
    "pg_stat_statements_info",
    "pg_stat_force_next_flush",
    // Relations read: sizes, partitions, a row's latest version, operator class checks, amcheck,
    // pageinspect, pgstattuple, pgrowlocks, the free space map and visibility map readers. Their
    // locks end with the transaction.
    "pg_database_size",
    "pg_indexes_size",
    "pg_relation_size",
    "pg_table_size",
    "pg_tablespace_size",
    "pg_total_relation_size",
    "pg_partition_ancestors",
    "pg_partition_tree",
    "currtid2",
    "amvalidate",
    "bt_index_check",
    "bt_index_parent_check",
    "verify_heapam",
    "brin_metapage_info",
    "brin_page_items",
    "brin_page_type",
    "brin_revmap_data",
    "bt_metap",
    "bt_page_items",
    "bt_page_stats",
    "fsm_page_contents",
    "get_raw_page",
    "gin_leafpage_items",
    "gin_metapage_info",
    "gin_page_opaque_info",
    "gist_page_items",
    "gist_page_items_bytea",
    "gist_page_opaque_info",
    "hash_bitmap_info",
    "hash_metapage_info",
    "hash_page_items",
    "hash_page_stats",
    "hash_page_type",
    "heap_page_item_attrs",
    "heap_page_items",
    "heap_tuple_infomask_flags",
    "page_checksum",
    "page_header",
    "tuple_data_split",
    "pgstatginindex",
    "pgstathashindex",
    "pgstatindex",
    "pgstattuple",
    "pgstattuple_approx",
    "pg_relpages",
    "pgrowlocks",
    "pg_freespace",
    "pg_check_frozen",
    "pg_check_visible",
    "pg_visibility",
    "pg_visibility_map",
    "pg_visibility_map_summary",
    // Reads a relation's blocks into the caches, as a scan of it does.
    "pg_prewarm",
    // Server files read: they need a privileged role, and reading stays allowed.
    "pg_read_file",
    "pg_read_file_old",
    "pg_read_binary_file",
    "pg_stat_file",
    "pg_ls_dir",
    "pg_ls_archive_statusdir",
    "pg_ls_logdir",
    "pg_ls_logicalmapdir",
    "pg_ls_logicalsnapdir",
    "pg_ls_replslotdir",
    "pg_ls_tmpdir",
    "pg_ls_waldir",
    "pg_logdir_ls",
    // WAL read: pg_walinspect, and a peek that leaves the slot where it was.
    "pg_get_wal_record_info",
    "pg_get_wal_records_info",
    "pg_get_wal_records_info_till_end_of_wal",
    "pg_get_wal_stats",
    "pg_get_wal_stats_till_end_of_wal",
    "pg_logical_slot_peek_changes",
    "pg_logical_slot_peek_binary_changes",
    // Replication origin progress read, and the foreign connections postgres_fdw holds listed.
    "pg_replication_origin_progress",
    "pg_replication_origin_session_progress",
    "pg_replication_origin_session_is_setup",
    "pg_show_replication_origin_status",
    "postgres_fdw_get_connections",
    // The row type of a cursor, which is not moved (cursor_to_xml moves it and is guarded).
    "cursor_to_xmlschema",
    // xml2 forbids its stylesheets to read or write files or the network.
    "xslt_process",
    // Validators check options or a function's body; handlers hand the server its routines.
    "file_fdw_validator",
    "postgres_fdw_validator",
    "plpgsql_validator",
    "file_fdw_handler",
    "postgres_fdw_handler",
    "plpgsql_call_handler",
    // Refused outside pg_upgrade's binary upgrade mode, initdb, or an extension's script.
    "binary_upgrade_create_empty_extension",
    "binary_upgrade_set_missing_value",
    "binary_upgrade_set_next_array_pg_type_oid",
    "binary_upgrade_set_next_heap_pg_class_oid",
    "binary_upgrade_set_next_heap_relfilenode",
    "binary_upgrade_set_next_index_pg_class_oid",
    "binary_upgrade_set_next_index_relfilenode",
    "binary_upgrade_set_next_multirange_array_pg_type_oid",
    "binary_upgrade_set_next_multirange_pg_type_oid",
    "binary_upgrade_set_next_pg_authid_oid",
    "binary_upgrade_set_next_pg_enum_oid",
    "binary_upgrade_set_next_pg_tablespace_oid",
    "binary_upgrade_set_next_pg_type_oid",
    "binary_upgrade_set_next_toast_pg_class_oid",
    "binary_upgrade_set_next_toast_relfilenode",
    "binary_upgrade_set_record_init_privs",
    "pg_stop_making_pinned_objects",
    "pg_extension_config_dump",
};

// The volatile functions a statement can call. Trigger functions run only as triggers, and no
// SQL value has the type internal, so a function that takes one cannot be called from a query.
constexpr const char* kVolatileFunctions =
    "SELECT DISTINCT p.proname FROM pg_proc p WHERE p.provolatile = 'v' "
    "AND p.prorettype NOT IN ('trigger'::regtype, 'event_trigger'::regtype) "
    "AND NOT 'internal'::regtype::oid = ANY (p.proargtypes::oid[]) ORDER BY 1";

constexpr std::string_view kScratch = "tw_guard_catalog";

class SafeModePgGuardCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_TEST_ENV("PG_HOST", "PG_PLAIN_PORT", "PG_DATABASE", "PG_ADMIN_USER",
                        "PG_ADMIN_PASSWORD");
  }
  // The first column of every row as text, or a test failure.
  static std::vector<std::string> column(postgres::PostgresDriver& pg, const std::string& sql) {
    auto r = net::block_on(pg.executor(), pg.execute_query(sql));
    std::vector<std::string> out;
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error().to_string();
      return out;
    }
    for (std::uint64_t row = 0; row < r->row_count; ++row) {
      const auto cell = r->cell(row, 0);
      out.push_back(cell ? cell->display_text() : "");
    }
    return out;
  }
};

// A statement that calls the function by name, as a query that reads: refused only by the guard.
bool guarded(std::string_view name) {
  const std::string sql = "SELECT " + quote_identifier(name, SqlDialect::Postgres) + "()";
  const SafeModeAssessment a =
      evaluate_safe_mode(sql, SafeModeLevel::Guarded, SqlDialect::Postgres);
  return a.safety_class != StatementSafetyClass::ReadOnly &&
         a.reason.starts_with("Function " + std::string(name) + " ");
}

TEST_F(SafeModePgGuardCatalog, EveryVolatileFunctionIsGuardedOrJudgedHarmless) {
  {
    auto admin = testing::connect_pg_admin();
    ASSERT_TRUE(admin) << admin.error().to_string();
    // Made once and kept: other tests list the server's databases with their sizes, and a
    // database dropped between their listing and its size would fail them.
    if (column(*admin, "SELECT 1 FROM pg_database WHERE datname = '" + std::string(kScratch) +
                           "'")
            .empty()) {
      column(*admin, "CREATE DATABASE " + std::string(kScratch));
    }
  }
  auto scratch = testing::connect_pg_admin(std::string(kScratch));
  ASSERT_TRUE(scratch) << scratch.error().to_string();
  // Every extension the server offers, those only a superuser may create and those whose
  // functions need a preloaded library to run included: creating them defines their functions.
  const std::vector<std::string> extensions =
      column(*scratch, "SELECT name FROM pg_available_extensions ORDER BY name");
  ASSERT_FALSE(extensions.empty());
  for (const std::string& e : extensions) {
    column(*scratch, "CREATE EXTENSION IF NOT EXISTS " + quote_identifier(e, SqlDialect::Postgres) +
                         " CASCADE");
  }
  EXPECT_EQ(column(*scratch,
                   "SELECT count(*) FROM pg_available_extensions WHERE installed_version IS NULL"),
            std::vector<std::string>{"0"});

  std::vector<std::string> volatile_functions = column(*scratch, kVolatileFunctions);
  ASSERT_FALSE(volatile_functions.empty());
  std::sort(volatile_functions.begin(), volatile_functions.end());
  std::vector<std::string> unjudged;
  std::vector<std::string> contradicted;
  for (const std::string& name : volatile_functions) {
    const bool refused = guarded(name);
    const bool harmless = kHarmless.contains(name);
    if (!refused && !harmless) unjudged.push_back(name);
    if (refused && harmless) contradicted.push_back(name);
  }
  std::vector<std::string_view> stale;
  for (std::string_view name : kHarmless) {
    if (!std::binary_search(volatile_functions.begin(), volatile_functions.end(), name)) {
      stale.push_back(name);
    }
  }
  const auto joined = [](const auto& names) {
    std::string out;
    for (const auto& n : names) out += " " + std::string(n);
    return out;
  };
  EXPECT_TRUE(unjudged.empty()) << "volatile, neither guarded nor judged harmless:"
                                << joined(unjudged);
  EXPECT_TRUE(contradicted.empty()) << "judged harmless, yet guarded:" << joined(contradicted);
  EXPECT_TRUE(stale.empty()) << "judged harmless, but no callable volatile function of the server:"
                             << joined(stale);
}

}  // namespace
}  // namespace tw::sql
