#pragma once

// Server types as the wire client describes them: a built-in type by its OID and catalog name,
// any other type by the name, schema and kind looked up in the server's catalog (see
// Connection::prepare, which resolves every column and parameter type).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tw::postgres::wire {

enum class TypeKind : std::uint8_t {
  Simple,
  Enum,
  Pseudo,
  Array,       // inner: the element type
  Range,       // inner: the subtype
  Multirange,  // inner: the range type
  Domain,      // inner: the base type
  Composite,
};

struct PgType;
using TypePtr = std::shared_ptr<const PgType>;

struct PgType {
  std::uint32_t oid = 0;
  std::string name;    // "int4", "_int4", "citext", "mood"
  std::string schema;  // "pg_catalog" for built-in types
  TypeKind kind = TypeKind::Simple;
  TypePtr inner;  // see TypeKind; may be null when the catalog did not say

  // Follows Domain links to the first type that is not a domain.
  const PgType& unwrap_domains() const {
    const PgType* t = this;
    for (int i = 0; i < 64 && t->kind == TypeKind::Domain && t->inner; ++i) t = t->inner.get();
    return *t;
  }
};

// Well-known OIDs used by the driver.
namespace oid {
inline constexpr std::uint32_t kBool = 16;
inline constexpr std::uint32_t kBytea = 17;
inline constexpr std::uint32_t kChar = 18;
inline constexpr std::uint32_t kName = 19;
inline constexpr std::uint32_t kInt8 = 20;
inline constexpr std::uint32_t kInt2 = 21;
inline constexpr std::uint32_t kInt4 = 23;
inline constexpr std::uint32_t kText = 25;
inline constexpr std::uint32_t kOid = 26;
inline constexpr std::uint32_t kUnknown = 705;
inline constexpr std::uint32_t kBpchar = 1042;
inline constexpr std::uint32_t kVarchar = 1043;
}  // namespace oid

// The built-in type with this OID, or null.
TypePtr builtin_type(std::uint32_t oid);
const std::unordered_map<std::uint32_t, TypePtr>& builtin_types();

}  // namespace tw::postgres::wire
