/*
 * Reads the schema of one database and prints it to standard output as indented JSON. The
 * arguments give a target, whose kind selects the PostgreSQL or the SQLite path; both fill the
 * same SchemaInfo. Every failure returns early as an Outcome, which finish() turns into the exit
 * code.
 */
#include <string>

#include "app.hpp"
#include "args.hpp"
#include "failure.hpp"
#include "io.hpp"
#include "postgres_target.hpp"
#include "targets.hpp"

namespace tw::cli {

namespace {

constexpr std::string_view kIntrospectUsage =
    "usage: tarnwick introspect <sqlite-file|postgres://...> [--schema public]";

Outcome<void> introspect_command(std::span<const std::string> args) {
  // Only the PostgreSQL path reads this; the SQLite call takes no schema name.
  std::string schema = "public";
  static constexpr OptionSpec kSpecs[] = {{"--schema", "--schema requires a value"}};
  auto positional = at(
      Step::Usage, parse_command_args(
                       args, {.command = "introspect", .specs = kSpecs},
                       [&](std::string_view, std::string_view value) -> std::optional<std::string> {
                         schema = std::string(value);
                         return std::nullopt;
                       }));
  if (!positional) return std::unexpected(std::move(positional.error()));
  const auto usage = failure(Step::Usage, TwError(ErrorCode::InvalidArgument, kIntrospectUsage));
  if (positional->size() > 1) return usage;
  // With no positional argument, command_target() decides whether there is still a target; if it
  // gives none, the usage failure is returned.
  const auto target_text = command_target(
      positional->size() == 1 ? std::optional<std::string_view>((*positional)[0]) : std::nullopt);
  if (!target_text) return usage;
  // A view into target_text, which must therefore outlive every use of target below.
  const std::string_view target = target_text->view();

  SchemaInfo info;
  const TargetKind kind = target_kind(target);
  if (kind == TargetKind::OtherUrl) {
    return std::unexpected(unsupported_target(target, "<sqlite-file|postgres://...>"));
  }
  if (kind == TargetKind::Postgres) {
    auto prepared = prepare_postgres(target);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // Needs no at(): the failure already carries its step from run_on_own_runtime().
    auto schema_info = postgres_introspect(*prepared, schema);
    if (!schema_info) return std::unexpected(std::move(schema_info.error()));
    info = std::move(*schema_info);
  } else {
    auto driver = at(Step::Introspect, open_sqlite_target(target, true));
    if (!driver) return std::unexpected(std::move(driver.error()));
    auto schema_info = at(Step::Introspect, driver->introspect_schema());
    if (!schema_info) return std::unexpected(std::move(schema_info.error()));
    info = std::move(*schema_info);
  }
  // Reached only once the whole schema is read, so a failed introspection prints no partial JSON.
  return at(Step::Write, io::out(to_json(info, json::Layout::Indented) + "\n"));
}

}  // namespace

int run_introspect(std::span<const std::string> args) {
  return finish(introspect_command(args));
}

}  // namespace tw::cli
