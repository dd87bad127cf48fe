#include <string>
#include <variant>

#include "io.hpp"
#include "postgres_target.hpp"
#include "tw/cli/app.hpp"
#include "tw/cli/args.hpp"
#include "tw/cli/targets.hpp"
#include "tw/core/unicode.hpp"

namespace tw::cli {

namespace {
constexpr std::string_view kIntrospectUsage =
    "usage: tarnwick introspect <sqlite-file|postgres://...> [--schema public]";
}

int run_introspect(std::span<const std::string> args) {
  std::string schema = "public";
  static constexpr OptionSpec kSpecs[] = {{"--schema", "--schema requires a value"}};
  auto positional = parse_command_args(
      args, "introspect", kSpecs, false,
      [&](std::string_view, std::string_view value) -> std::optional<std::string> {
        schema = std::string(value);
        return std::nullopt;
      });
  if (!positional) {
    io::err_line(positional.error().message);
    return kExitUsage;
  }
  if (positional->size() > 1) {
    io::err_line(kIntrospectUsage);
    return kExitUsage;
  }
  std::optional<SecretBuffer> env_target;
  SecretBuffer target_holder;
  std::string_view target;
  if (positional->size() == 1) {
    target_holder = SecretBuffer(unicode::trim((*positional)[0]));
    target = target_holder.view();
  } else {
    env_target = default_target_from_env();
    if (!env_target) {
      io::err_line(kIntrospectUsage);
      return kExitUsage;
    }
    target = env_target->view();
  }

  SchemaInfo info;
  if (is_postgres_target(target)) {
    auto prepared = prepare_postgres(target);
    if (auto* code = std::get_if<int>(&prepared)) return *code;
    auto outcome = postgres_introspect(std::get<PostgresTarget>(prepared), schema);
    if (outcome.runtime_failed) {
      io::err_line("failed to start async runtime");
      return kExitFailure;
    }
    if (!outcome.value) {
      io::err_line("introspect error: " + outcome.error);
      return kExitFailure;
    }
    info = std::move(*outcome.value);
  } else {
    auto driver = open_sqlite_target(target, true);
    if (!driver) {
      io::err_line("introspect error: " + driver.error());
      return kExitFailure;
    }
    auto schema_info = driver->introspect_schema();
    if (!schema_info) {
      io::err_line("introspect error: " + schema_info.error().to_string());
      return kExitFailure;
    }
    info = std::move(*schema_info);
  }
  io::out(to_json(info, json::Layout::Indented) + "\n");
  return kExitOk;
}

}  // namespace tw::cli
