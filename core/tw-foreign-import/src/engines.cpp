#include "tw/foreign_import/engines.hpp"

namespace tw::foreign_import {
namespace {

struct EngineConstants {
  std::uint16_t port;
  std::string_view abbreviation;
};

// Indexed by EngineKind.
constexpr EngineConstants kEngines[] = {
    {5432, "Pg"}, {3306, "My"}, {0, "Sq"},     {0, "Dk"},    {1433, "Ms"},
    {8443, "Ch"}, {6379, "Rd"}, {27017, "Mg"}, {9042, "Cs"},
};

}  // namespace

std::uint16_t default_port(EngineKind engine) noexcept {
  return kEngines[static_cast<std::size_t>(engine)].port;
}

std::string_view engine_abbreviation(EngineKind engine) noexcept {
  return kEngines[static_cast<std::size_t>(engine)].abbreviation;
}

}  // namespace tw::foreign_import
