#pragma once

// The round trip on a real engine, the proof that a script is right: build the source state and
// introspect it, build the target state and introspect it, compare, apply the script in one
// transaction, introspect again and compare again: nothing may be left to do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw/compare/diff.hpp"

namespace tw::testing {

using namespace tw::compare;

// One database that can be emptied, changed and read back.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual sql::SqlDialect dialect() const = 0;
  // Text put where a statement template says {s}: the schema and a dot, or nothing.
  virtual std::string prefix() const = 0;
  // Back to an empty schema.
  virtual Result<void> reset() = 0;
  virtual Result<void> run(const std::vector<std::string>& statements) = 0;
  virtual Result<std::vector<TableInfo>> tables() = 0;
};

enum class Outcome {
  Converges,              // no warnings; after the script nothing differs
  ConvergesWithWarnings,  // the engine cannot express everything, but the script applies
  WarnsOnly,              // the engine has no statement for it at all
  // The limits of the comparison, kept on purpose:
  Unnoticed,  // the states differ only in what is not compared: the plan is empty
  Refused,    // the engine refuses the script
};

// A statement run on its own after the script, and whether the engine must take it.
struct Probe {
  const char* statement;
  bool accepted;
};

struct RoundTripPair {
  const char* name;
  std::vector<std::string> source;
  std::vector<std::string> target;
  // SQLite spells some states otherwise (foreign keys inline); empty: the same statements.
  std::vector<std::string> sqlite_source = {};
  std::vector<std::string> sqlite_target = {};
  Outcome sqlite = Outcome::Converges;
  Outcome postgres = Outcome::Converges;
  // Run in order on the migrated database (an accepted one stays applied): the source's
  // constraints must hold there, not only show in its description.
  std::vector<Probe> probes = {};
};

inline std::string expand(std::string statement, const std::string& prefix) {
  for (auto at = statement.find("{s}"); at != std::string::npos; at = statement.find("{s}", at)) {
    statement.replace(at, 3, prefix);
    at += prefix.size();
  }
  return statement;
}

inline std::vector<std::string> expand_all(const std::vector<std::string>& statements,
                                           const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& s : statements) out.push_back(expand(s, prefix));
  return out;
}

inline const std::vector<RoundTripPair>& round_trip_pairs() {
  static const std::vector<RoundTripPair> pairs = {
      {"columns added and dropped under hostile names",
       {R"(CREATE TABLE {s}"we""ird]`;x" ("id" int4 NOT NULL PRIMARY KEY, "keep" text,)"
        R"( "new""col" int4 NOT NULL DEFAULT 0, "n2" text))"},
       {R"(CREATE TABLE {s}"we""ird]`;x" ("id" int4 NOT NULL PRIMARY KEY, "old;col" text,)"
        R"( "keep" text))",
        R"(CREATE INDEX "old""idx" ON {s}"we""ird]`;x" ("old;col"))",
        R"(INSERT INTO {s}"we""ird]`;x" VALUES (1, 'gone', 'kept'))"}},
      {"column types changed, with and without a default",
       {"CREATE TABLE {s}t (id int4 NOT NULL PRIMARY KEY, a int8 DEFAULT 0, b varchar(30), "
        "c text)"},
       {"CREATE TABLE {s}t (id int4 NOT NULL PRIMARY KEY, a int4 DEFAULT 0, b text, "
        "c varchar(20))",
        "INSERT INTO {s}t VALUES (1, 5, 'x', 'y')"},
       {},
       {},
       Outcome::WarnsOnly},
      {"defaults and nullability changed",
       {"CREATE TABLE {s}t (id int4 NOT NULL PRIMARY KEY, a text DEFAULT 'b', b int4, "
        "c int4 NOT NULL DEFAULT 7, d int4)"},
       {"CREATE TABLE {s}t (id int4 NOT NULL PRIMARY KEY, a text DEFAULT 'a', "
        "b int4 DEFAULT 5, c int4, d int4 NOT NULL)"},
       {},
       {},
       Outcome::WarnsOnly},
      {"indexes reordered, made unique, added and dropped",
       {"CREATE TABLE {s}t (id int4 NOT NULL PRIMARY KEY, a int4, b int4, c int4)",
        "CREATE INDEX t_ab ON {s}t (b, a)", "CREATE UNIQUE INDEX t_c ON {s}t (c)",
        "CREATE INDEX t_new ON {s}t (a, c)"},
       {"CREATE TABLE {s}t (id int4 NOT NULL PRIMARY KEY, a int4, b int4, c int4)",
        "CREATE INDEX t_ab ON {s}t (a, b)", "CREATE INDEX t_c ON {s}t (c)",
        "CREATE INDEX t_gone ON {s}t (b)"}},
      {"foreign-key cycle, self-reference and composite key created",
       {"CREATE TABLE {s}a (id int4 NOT NULL PRIMARY KEY, b_id int4)",
        "CREATE TABLE {s}b (id int4 NOT NULL PRIMARY KEY, "
        "a_id int4 REFERENCES {s}a (id) ON DELETE CASCADE)",
        "ALTER TABLE {s}a ADD CONSTRAINT a_b FOREIGN KEY (b_id) REFERENCES {s}b (id) "
        "ON DELETE SET NULL",
        "CREATE TABLE {s}c (id int4 NOT NULL PRIMARY KEY, parent int4 REFERENCES {s}c (id))",
        "CREATE TABLE {s}p (x int4 NOT NULL, y int4 NOT NULL, PRIMARY KEY (x, y))",
        "CREATE TABLE {s}ch (id int4 NOT NULL PRIMARY KEY, px int4, py int4, "
        "CONSTRAINT ch_p FOREIGN KEY (px, py) REFERENCES {s}p (x, y))"},
       {},
       {"CREATE TABLE a (id int4 NOT NULL PRIMARY KEY, "
        "b_id int4 REFERENCES b (id) ON DELETE SET NULL)",
        "CREATE TABLE b (id int4 NOT NULL PRIMARY KEY, "
        "a_id int4 REFERENCES a (id) ON DELETE CASCADE)",
        "CREATE TABLE c (id int4 NOT NULL PRIMARY KEY, parent int4 REFERENCES c (id))",
        "CREATE TABLE p (x int4 NOT NULL, y int4 NOT NULL, PRIMARY KEY (x, y))",
        "CREATE TABLE ch (id int4 NOT NULL PRIMARY KEY, px int4, py int4, "
        "CONSTRAINT ch_p FOREIGN KEY (px, py) REFERENCES p (x, y))"},
       {},
       Outcome::ConvergesWithWarnings},
      {"foreign-key cycle dropped",
       {"CREATE TABLE {s}keep (id int4 NOT NULL PRIMARY KEY)"},
       {"CREATE TABLE {s}keep (id int4 NOT NULL PRIMARY KEY)",
        "CREATE TABLE {s}a (id int4 NOT NULL PRIMARY KEY, b_id int4)",
        "CREATE TABLE {s}b (id int4 NOT NULL PRIMARY KEY, a_id int4 REFERENCES {s}a (id))",
        "ALTER TABLE {s}a ADD CONSTRAINT a_b FOREIGN KEY (b_id) REFERENCES {s}b (id)"},
       {},
       {"CREATE TABLE keep (id int4 NOT NULL PRIMARY KEY)",
        "CREATE TABLE a (id int4 NOT NULL PRIMARY KEY, b_id int4 REFERENCES b (id))",
        "CREATE TABLE b (id int4 NOT NULL PRIMARY KEY, a_id int4 REFERENCES a (id))"},
       Outcome::ConvergesWithWarnings},
      // SQLite names the indexes of UNIQUE constraints itself (sqlite_autoindex_u_1 is the
      // primary key's here, _2 and _3 the UNIQUE ones) and refuses those names in a script.
      {"UNIQUE constraints of a created table",
       {"CREATE TABLE {s}u (code text NOT NULL PRIMARY KEY, email text UNIQUE, a int4, b int4, "
        "UNIQUE (a, b))"},
       {},
       {},
       {},
       Outcome::ConvergesWithWarnings,
       Outcome::Converges,
       {{"INSERT INTO {s}u VALUES ('1', 'x', 1, 1)", true},
        {"INSERT INTO {s}u VALUES ('2', 'x', 2, 2)", false},
        {"INSERT INTO {s}u VALUES ('3', 'y', 1, 1)", false},
        {"INSERT INTO {s}u VALUES ('4', 'y', 1, 2)", true}}},
      // Neither engine drops the index of a UNIQUE constraint by name; SQLite cannot add one.
      {"UNIQUE constraints added to and dropped from an existing table",
       {"CREATE TABLE {s}t (id int4 NOT NULL PRIMARY KEY, e text UNIQUE, f text)"},
       {"CREATE TABLE {s}t (id int4 NOT NULL PRIMARY KEY, e text, f text UNIQUE)"},
       {},
       {},
       Outcome::WarnsOnly,
       Outcome::Refused},
      {"primary and foreign keys of a table on both sides are not compared",
       {"CREATE TABLE {s}p (id int4 NOT NULL PRIMARY KEY)",
        "CREATE TABLE {s}c (id int4 NOT NULL, p_id int4 REFERENCES {s}p (id))"},
       {"CREATE TABLE {s}p (id int4 NOT NULL)", "CREATE TABLE {s}c (id int4 NOT NULL, p_id int4)"},
       {},
       {},
       Outcome::Unnoticed,
       Outcome::Unnoticed},
      // Created tables come first: a new table's key to a column the script has yet to add.
      {"a created table references a column added later",
       {"CREATE TABLE {s}p (id int4 NOT NULL PRIMARY KEY, code int4)",
        "CREATE UNIQUE INDEX p_code ON {s}p (code)",
        "CREATE TABLE {s}c (id int4 NOT NULL PRIMARY KEY, "
        "p_code int4 CONSTRAINT c_p REFERENCES {s}p (code))"},
       {"CREATE TABLE {s}p (id int4 NOT NULL PRIMARY KEY)"},
       {},
       {},
       Outcome::Converges,
       Outcome::Refused},
      // No sequence is created: PostgreSQL's serial default names one that is not there, and
      // SQLite's AUTOINCREMENT (which keeps its counter in sqlite_sequence) is not carried.
      {"sequences are not created",
       {"CREATE TABLE {s}t (id serial NOT NULL PRIMARY KEY, n text)"},
       {},
       {"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, n text)"},
       {},
       Outcome::Converges,
       Outcome::Refused,
       {{"INSERT INTO {s}t (n) VALUES ('a')", true}, {"SELECT seq FROM sqlite_sequence", false}}},
  };
  return pairs;
}

inline std::string plan_json(const SchemaDiffPlan& plan) {
  std::string out;
  json::JsonWriter w(out);
  plan.write_json(w);
  return out;
}

inline std::vector<std::vector<ForeignKeyInfo>> foreign_keys_of(
    const std::vector<TableInfo>& tables) {
  std::vector<std::vector<ForeignKeyInfo>> out;
  for (const auto& t : tables) out.push_back(t.foreign_keys);
  return out;
}

// Runs one pair on `engine`, expecting `outcome`.
inline void round_trip(Engine& engine, const RoundTripPair& pair, Outcome outcome) {
  const bool sqlite = engine.dialect() == sql::SqlDialect::Sqlite;
  const auto& source_sql = sqlite && !pair.sqlite_source.empty() ? pair.sqlite_source : pair.source;
  const auto& target_sql = sqlite && !pair.sqlite_target.empty() ? pair.sqlite_target : pair.target;
  const std::string prefix = engine.prefix();

  ASSERT_TRUE(engine.reset());
  auto built = engine.run(expand_all(source_sql, prefix));
  ASSERT_TRUE(built) << "source state: " << built.error().message;
  auto source = engine.tables();
  ASSERT_TRUE(source) << source.error().message;

  ASSERT_TRUE(engine.reset());
  built = engine.run(expand_all(target_sql, prefix));
  ASSERT_TRUE(built) << "target state: " << built.error().message;
  auto target = engine.tables();
  ASSERT_TRUE(target) << target.error().message;

  const SchemaDiffPlan plan = diff_schemas(*source, *target, engine.dialect());
  if (outcome == Outcome::Unnoticed) {
    EXPECT_EQ(plan_json(plan), R"({"items":[],"migration_sql":[],"warnings":[]})");
    return;
  }
  ASSERT_FALSE(plan.items.empty()) << "the two states do not differ";
  if (outcome == Outcome::WarnsOnly) {
    EXPECT_TRUE(plan.migration_sql.empty()) << plan_json(plan);
    EXPECT_FALSE(plan.warnings.empty()) << plan_json(plan);
    return;
  }
  if (outcome == Outcome::Converges) {
    EXPECT_TRUE(plan.warnings.empty()) << plan_json(plan);
  } else if (outcome == Outcome::ConvergesWithWarnings) {
    EXPECT_FALSE(plan.warnings.empty()) << plan_json(plan);
  }
  auto applied = engine.run(plan.migration_sql);
  if (outcome == Outcome::Refused) {
    EXPECT_FALSE(applied) << plan_json(plan);
    return;
  }
  ASSERT_TRUE(applied) << "the engine refused the script: " << applied.error().message << "\n"
                       << plan_json(plan);

  auto after = engine.tables();
  ASSERT_TRUE(after) << after.error().message;
  const SchemaDiffPlan again = diff_schemas(*source, *after, engine.dialect());
  EXPECT_EQ(plan_json(again), R"({"items":[],"migration_sql":[],"warnings":[]})")
      << "first plan: " << plan_json(plan);
  // Foreign keys are not compared by the plan; where the script can carry them, they must
  // have come through whole.
  if (outcome == Outcome::Converges) {
    EXPECT_EQ(foreign_keys_of(*after), foreign_keys_of(*source));
  }
  for (const Probe& probe : pair.probes) {
    auto ran = engine.run({expand(probe.statement, prefix)});
    EXPECT_EQ(ran.has_value(), probe.accepted)
        << probe.statement << (ran ? std::string() : ": " + ran.error().message);
  }
}

}  // namespace tw::testing
