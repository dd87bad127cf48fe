/*
 * Decides, from what a PostgreSQL connection has reported, whether SQL with string literals may be
 * written for it; SQLite and Redis connections pass at once. The first condition that fails
 * becomes an invalid-argument error, its text joined from the kind of SQL and the reason.
 */
#include "literal_safety.hpp"

#include <string>
#include <string_view>

namespace tw::ffi {

namespace {

constexpr std::string_view kNonConforming = "the server's standard_conforming_strings is off";
constexpr std::string_view kNotUtf8 = "the connection's client_encoding is not UTF8";

// "cannot write staged changes as SQL: <reason>, so string literals would not be read as
// written"
CallResult<void> refuse(WrittenSql what, std::string_view reason) {
  std::string message = what == WrittenSql::StagedChanges ? "cannot write staged changes as SQL: "
                                                          : "cannot write browse SQL: ";
  message += reason;
  message += ", so string literals would not be read as written";
  return call_error(code::kInvalidArgument, std::move(message));
}

}  // namespace

CallResult<void> check_literals_read_as_written(const SessionState& session, WrittenSql what) {
  const auto* postgres = std::get_if<postgres::PostgresDriver>(&session.driver.connection);
  if (postgres == nullptr) return {};
  // Tested before the encoding, so a connection that fails both conditions is told about this one
  // alone.
  if (!postgres->standard_conforming_strings()) return refuse(what, kNonConforming);
  const bool encoding_fits = what == WrittenSql::StagedChanges
                                 ? postgres->client_encoding_utf8()
                                 : postgres->client_encoding_ascii_safe();
  if (!encoding_fits) return refuse(what, kNotUtf8);
  return {};
}

}  // namespace tw::ffi
