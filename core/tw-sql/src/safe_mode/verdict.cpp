/*
 * Names safety classes and actions for output, ranks the classes and picks the action for a class
 * at a given level. The switches and the final choice in action_for send unlisted values to the
 * strictest result.
 */
#include <array>

#include "tw/core/json.hpp"
#include "tw/sql/safe_mode.hpp"

namespace tw::sql {

std::string_view to_word(StatementSafetyClass c) noexcept {
  // Indexed by the enum's numeric value, so the order must follow the enum.
  static constexpr std::array<std::string_view, 5> words{
      "read_only", "mutating_with_where", "mutating_without_where", "ddl", "destructive"};
  const auto i = static_cast<std::size_t>(c);
  // Out-of-range values only come from a corrupted byte; naming them destructive keeps a
  // consumer that acts on the word on the safe side.
  return i < words.size() ? words[i] : words[4];
}

std::string_view to_word(SafeModeAction a) noexcept {
  switch (a) {
    case SafeModeAction::Allow:
      return "allow";
    case SafeModeAction::Confirm:
      return "confirm";
    default:
      return "require_biometric";
  }
}

// The rank differs from the order of the words above: ddl (2) ranks below mutating_without_where
// (3), so compare ranks, not enum values.
int severity_rank(StatementSafetyClass c) noexcept {
  switch (c) {
    case StatementSafetyClass::ReadOnly:
      return 0;
    case StatementSafetyClass::MutatingWithWhere:
      return 1;
    case StatementSafetyClass::Ddl:
      return 2;
    case StatementSafetyClass::MutatingWithoutWhere:
      return 3;
    default:
      return 4;
  }
}

bool is_more_severe(StatementSafetyClass a, StatementSafetyClass b) noexcept {
  return severity_rank(a) > severity_rank(b);
}

// Beyond read-only, the class plays no part: the level alone decides between confirming and
// biometrics.
SafeModeAction action_for(StatementSafetyClass c, SafeModeLevel level) noexcept {
  if (c == StatementSafetyClass::ReadOnly || level == SafeModeLevel::Off) {
    return SafeModeAction::Allow;
  }
  return level == SafeModeLevel::Alert ? SafeModeAction::Confirm : SafeModeAction::RequireBiometric;
}

void SafeModeAssessment::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("safety_class", to_word(safety_class));
  w.member("action", to_word(action));
  w.member("reason", std::string_view(reason));
  w.end_object();
}

}  // namespace tw::sql
