#pragma once

// Per-engine facts used by the importers: short display names and default ports.

#include <cstdint>
#include <string_view>

#include "tw/core/enums.hpp"

namespace tw::foreign_import {

// The port an engine listens on when none is given (0 for the file engines).
std::uint16_t default_port(EngineKind engine) noexcept;
// Two letters naming the engine in generated connection names ("Pg", "My", ...).
std::string_view engine_abbreviation(EngineKind engine) noexcept;

}  // namespace tw::foreign_import
