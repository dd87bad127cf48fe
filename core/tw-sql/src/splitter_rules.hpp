#pragma once

// The statement splitter's knowledge as data: which words play which part (the previous word,
// the current word or the next token) and what each dialect tracks. The state machine in
// splitter.cpp only asks these tables; the tests read them too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tw/sql/dialect.hpp"

namespace tw::sql::split_rules {

// One bit per part a text can play. A text may play several parts.
enum Role : std::uint64_t {
  // As the previous word (P).
  kExprBeforePrev = 1ull << 0,    // an expression operand follows (WHERE x, AND x)
  kStmtPositionPrev = 1ull << 1,  // a statement of a body follows (THEN x, BEGIN x)
  kSecurityPrev = 1ull << 2,      // SQL SECURITY DEFINER is no definer clause
  kAlgorithmPrev = 1ull << 3,     // ALGORITHM = value keeps the header open
  kAsPrev = 1ull << 4,
  kCaseArmPrev = 1ull << 5,       // END after these words is a name, not a CASE end
  kEmptyBlockPrev = 1ull << 6,    // BEGIN END, BEGIN ATOMIC END
  kEndPrev = 1ull << 7,           // END CASE
  kHandlerKindPrev = 1ull << 8,   // DECLARE EXIT|UNDO|CONTINUE HANDLER
  kNamePrev = 1ull << 9,          // the word is a name after these (CREATE TRIGGER set)
  kCharTypePrev = 1ull << 10,     // CHARACTER SET, RETURNS SET: a type, not a statement
  kTriggerTimePrev = 1ull << 11,  // AFTER INSERT, BEFORE UPDATE: trigger timing
  // As the current word.
  kCreateOrAlter = 1ull << 16,
  kDo = 1ull << 17,
  kRoutineKind = 1ull << 18,  // the object kinds whose definitions have bodies
  kProc = 1ull << 19,         // PROC, a routine kind in mssql only
  kDefiner = 1ull << 20,
  kCurrentUser = 1ull << 21,
  kHeaderKeep = 1ull << 22,  // words between CREATE and the object kind
  kDeclare = 1ull << 23,
  kHandler = 1ull << 24,
  kBegin = 1ull << 25,
  kEnd = 1ull << 26,
  kCase = 1ull << 27,
  kStarter = 1ull << 28,     // a MySQL statement that can be a body on its own
  kStarterSet = 1ull << 29,  // SET: not after CHARACTER/RETURNS, not before "("
  kStarterDml = 1ull << 30,  // INSERT/UPDATE/DELETE: not after AFTER/BEFORE
  // As the next token (N).
  kOperandNext = 1ull << 40,      // the word before this is an operand (x AND, x FROM)
  kTransactionNext = 1ull << 41,  // BEGIN TRAN, BEGIN WORK: a transaction, not a block
  kEndNameNext = 1ull << 42,      // END before these is a column or alias name
  kCaseNameNext = 1ull << 43,     // CASE before these is a name
  kCompoundEndNext = 1ull << 44,  // MySQL END IF, END LOOP, ...
  kConversationNext = 1ull << 45,
  kAtomicNext = 1ull << 46,
  kCaseNext = 1ull << 47,
  kOpenParenNext = 1ull << 48,
};

struct RoleList {
  std::uint64_t role;
  std::string_view texts;  // separated by single spaces
};

// Every list of the splitter, in upper case, separated by single spaces. Punctuation is listed
// as its text.
inline constexpr std::array kRoleLists = {
    RoleList{kExprBeforePrev,
             "OR ON BY IS ALL AND SET NOT DIV MOD XOR FROM JOIN INTO LIKE WHERE ILIKE RLIKE "
             "SELECT HAVING VALUES RETURN REGEXP BETWEEN DISTINCT RETURNING"},
    RoleList{kStmtPositionPrev, "DO THEN ELSE LOOP BEGIN REPEAT"},
    RoleList{kSecurityPrev, "SECURITY"},
    RoleList{kAlgorithmPrev, "ALGORITHM"},
    RoleList{kAsPrev, "AS"},
    RoleList{kCaseArmPrev, "CASE WHEN THEN ELSE"},
    RoleList{kEmptyBlockPrev, "ATOMIC BEGIN"},
    RoleList{kEndPrev, "END"},
    RoleList{kHandlerKindPrev, "EXIT UNDO CONTINUE"},
    RoleList{kNamePrev, "ON EVENT EXISTS TRIGGER FOLLOWS FUNCTION PRECEDES PROCEDURE"},
    RoleList{kCharTypePrev, "CHAR CHARACTER RETURNS"},
    RoleList{kTriggerTimePrev, "AFTER BEFORE"},
    RoleList{kCreateOrAlter, "CREATE ALTER"},
    RoleList{kDo, "DO"},
    RoleList{kRoutineKind, "EVENT TRIGGER FUNCTION PROCEDURE"},
    RoleList{kProc, "PROC"},
    RoleList{kDefiner, "DEFINER"},
    RoleList{kCurrentUser, "CURRENT_USER"},
    RoleList{kHeaderKeep,
             "OR SQL TEMP ALTER UNIQUE REPLACE INVOKER DEFINER SECURITY TEMPORARY AGGREGATE "
             "ALGORITHM CONSTRAINT CURRENT_USER"},
    RoleList{kDeclare, "DECLARE"},
    RoleList{kHandler, "HANDLER"},
    RoleList{kBegin, "BEGIN"},
    RoleList{kEnd, "END"},
    RoleList{kCase, "CASE"},
    RoleList{kStarter,
             "SET WITH CALL DROP LOAD SHOW LOCK OPEN ALTER GRANT START LEAVE FETCH CLOSE INSERT "
             "UPDATE DELETE SELECT RETURN REVOKE UNLOCK COMMIT SIGNAL REPLACE EXPLAIN RELEASE "
             "PREPARE EXECUTE HANDLER ITERATE TRUNCATE DESCRIBE ROLLBACK RESIGNAL SAVEPOINT "
             "DEALLOCATE"},
    RoleList{kStarterSet, "SET"},
    RoleList{kStarterDml, "INSERT UPDATE DELETE"},
    RoleList{kOperandNext,
             ") , ; AS ON OR IS IN AND DIV MOD XOR ASC FROM INTO JOIN LEFT FULL WHEN ELSE THEN "
             "LIKE DESC GLOB WHERE GROUP ORDER LIMIT UNION RIGHT INNER OUTER CROSS USING ILIKE "
             "RLIKE MATCH HAVING OFFSET WINDOW EXCEPT REGEXP SOUNDS ESCAPE ISNULL NATURAL BETWEEN "
             "COLLATE NOTNULL INTERSECT RETURNING STRAIGHT_JOIN"},
    RoleList{kTransactionNext,
             "TRAN WORK DIALOG DEFERRED IMMEDIATE EXCLUSIVE TRANSACTION DISTRIBUTED CONVERSATION"},
    RoleList{kEndNameNext,
             ", ) AS CASE EXCEPT FROM INTO WHERE GROUP ORDER LIMIT UNION HAVING INTERSECT"},
    RoleList{kCaseNameNext, ") , ; AS FROM WHERE GROUP ORDER LIMIT HAVING"},
    RoleList{kCompoundEndNext, "IF LOOP WHILE REPEAT"},
    RoleList{kConversationNext, "CONVERSATION"},
    RoleList{kAtomicNext, "ATOMIC"},
    RoleList{kCaseNext, "CASE"},
    RoleList{kOpenParenNext, "("},
};

// The longest text of any list; longer words play no part.
inline constexpr std::size_t kMaxListedLength = 13;  // STRAIGHT_JOIN

// The roles of a token text, compared in ASCII upper case; 0 for texts in no list.
std::uint64_t roles_of(std::string_view text) noexcept;

// What the splitter tracks per dialect.
struct DialectProfile {
  bool tracks_headers;            // CREATE/ALTER headers can enable bodies (all but clickhouse)
  bool do_starts_body;            // a DO statement has a body
  bool proc_is_routine;           // PROC abbreviates PROCEDURE
  bool mysql_compound;            // single-statement bodies, DECLARE ... HANDLER, CASE statements
  bool nested_begin;              // BEGIN blocks may nest
  bool begin_needs_do_or_atomic;  // only DO bodies and BEGIN ATOMIC open blocks
  bool end_by_expression;         // an END closes a BEGIN unless an expression operand is due
  bool begin_after_as;            // AS BEGIN can open a body
  bool conversation_end;          // END CONVERSATION is a statement
};

// Indexed by SqlDialect: postgres, mysql, sqlite, duckdb, mssql, clickhouse.
inline constexpr std::array<DialectProfile, 6> kProfiles = {{
    // hdr    do     proc   mysql  nest   pg-do  expr   as     conv
    {true, true, false, false, true, true, false, false, false},     // postgres
    {true, false, false, true, true, false, false, false, false},    // mysql
    {true, true, false, false, false, false, false, false, false},   // sqlite
    {true, true, false, false, true, false, false, false, false},    // duckdb
    {true, true, true, false, true, false, true, true, true},        // mssql
    {false, false, false, false, true, false, false, false, false},  // clickhouse
}};

inline const DialectProfile& profile(SqlDialect d) noexcept {
  return kProfiles[static_cast<std::size_t>(d)];
}

// MySQL: the word (with its roles) begins a statement that can stand alone as a body.
bool single_statement_starter(std::uint64_t word, std::uint64_t previous, std::uint64_t next,
                              bool has_next) noexcept;

}  // namespace tw::sql::split_rules
