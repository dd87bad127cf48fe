/*
 * Gives the fixed lower-case word for each value of the settings enums. Each overload holds its
 * own table and looks the value up through one shared, bounds-checked helper.
 */
#include "tw/core/enums.hpp"

#include <array>

namespace tw {
namespace {

// N comes from the table itself, so the check follows when words are added. With three words,
// value 2 gives the last and value 3 an empty view.
template <std::size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& words, E v) noexcept {
  auto i = static_cast<std::size_t>(v);
  return i < N ? words[i] : std::string_view{};
}

}  // namespace

std::string_view to_word(EngineKind v) noexcept {
  // The order must match the enum's declaration; a word put in the middle would rename every
  // engine after it.
  static constexpr std::array<std::string_view, 9> w{
      "postgres", "mysql", "sqlite", "duckdb", "mssql", "clickhouse", "redis", "mongodb", "cassandra"};
  return pick(w, v);
}
std::string_view to_word(TlsMode v) noexcept {
  static constexpr std::array<std::string_view, 5> w{"disable", "prefer", "require", "verify_ca",
                                                     "verify_full"};
  return pick(w, v);
}
std::string_view to_word(SshAuthKind v) noexcept {
  static constexpr std::array<std::string_view, 3> w{"agent", "private_key", "password"};
  return pick(w, v);
}
std::string_view to_word(AiPrivacyPolicy v) noexcept {
  static constexpr std::array<std::string_view, 3> w{"always", "ask", "never"};
  return pick(w, v);
}
std::string_view to_word(EnvironmentKind v) noexcept {
  static constexpr std::array<std::string_view, 3> w{"local", "staging", "production"};
  return pick(w, v);
}
std::string_view to_word(SafeModeLevel v) noexcept {
  static constexpr std::array<std::string_view, 3> w{"off", "alert", "guarded"};
  return pick(w, v);
}

}  // namespace tw
