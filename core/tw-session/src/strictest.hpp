#pragma once

#include "tw/sql/safe_mode.hpp"

namespace tw::session {

// True when `candidate` is stricter than `current`: a higher action, or the same action and a
// higher severity rank (not the enum number: ddl ranks below mutating_without_where). A full tie
// keeps `current`, so the earliest reason survives.
inline bool is_stricter(const sql::SafeModeAssessment& candidate,
                        const sql::SafeModeAssessment& current) {
  if (candidate.action != current.action) return candidate.action > current.action;
  return sql::severity_rank(candidate.safety_class) > sql::severity_rank(current.safety_class);
}

}  // namespace tw::session
