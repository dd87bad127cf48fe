// The built-in types of the server (pg_type rows with an OID below 10000), generated from a
// PostgreSQL 15 catalog. Sorted by OID.
#include <unordered_map>

#include "types.hpp"

namespace tw::postgres::wire {
namespace {

// Turns a constant table of catalog rows into shared, immutable type descriptions that are looked
// up by OID. The rows name their inner type by number, because a constant table cannot hold the
// shared pointers that PgType uses. On the first lookup the numbers are resolved into pointers,
// inner types first, and the finished map then serves every later call without changing. Types
// that refer to the same inner type share one object for it, so the array 1007 and the range 3904
// both point to the object of OID 23.
struct BuiltinRow {
  std::uint32_t oid;
  // Must not be null, since a std::string is built from it when the row is turned into a PgType.
  const char* name;
  TypeKind kind;
  // Has to be the OID of another row in the table: a number that is not found gives a null inner
  // type without any error. The links must not form a circle either, because the build follows
  // them recursively and records a type only after its inner type is done.
  std::uint32_t inner;  // element, range subtype or range of a multirange; 0 for none
};

// Go by the kind, not by a leading underscore, to tell whether a row is an array: int2vector (22)
// and oidvector (30) are arrays without one, while _record (2287) has one but is a pseudo-type
// with no inner type. No row is an Enum or a Domain, so unwrap_domains returns a built-in type
// itself. The lookup does not depend on the order of the rows. When adding an array, range or
// multirange, add the row of its inner type as well.
constexpr BuiltinRow kBuiltins[] = {
    {16, "bool", TypeKind::Simple, 0},
    {17, "bytea", TypeKind::Simple, 0},
    {18, "char", TypeKind::Simple, 0},
    {19, "name", TypeKind::Simple, 0},
    {20, "int8", TypeKind::Simple, 0},
    {21, "int2", TypeKind::Simple, 0},
    {22, "int2vector", TypeKind::Array, 21},
    {23, "int4", TypeKind::Simple, 0},
    {24, "regproc", TypeKind::Simple, 0},
    {25, "text", TypeKind::Simple, 0},
    {26, "oid", TypeKind::Simple, 0},
    {27, "tid", TypeKind::Simple, 0},
    {28, "xid", TypeKind::Simple, 0},
    {29, "cid", TypeKind::Simple, 0},
    {30, "oidvector", TypeKind::Array, 26},
    {32, "pg_ddl_command", TypeKind::Pseudo, 0},
    {71, "pg_type", TypeKind::Composite, 0},
    {75, "pg_attribute", TypeKind::Composite, 0},
    {81, "pg_proc", TypeKind::Composite, 0},
    {83, "pg_class", TypeKind::Composite, 0},
    {114, "json", TypeKind::Simple, 0},
    {142, "xml", TypeKind::Simple, 0},
    {143, "_xml", TypeKind::Array, 142},
    {194, "pg_node_tree", TypeKind::Simple, 0},
    {199, "_json", TypeKind::Array, 114},
    {210, "_pg_type", TypeKind::Array, 71},
    {269, "table_am_handler", TypeKind::Pseudo, 0},
    {270, "_pg_attribute", TypeKind::Array, 75},
    {271, "_xid8", TypeKind::Array, 5069},
    {272, "_pg_proc", TypeKind::Array, 81},
    {273, "_pg_class", TypeKind::Array, 83},
    {325, "index_am_handler", TypeKind::Pseudo, 0},
    {600, "point", TypeKind::Simple, 0},
    {601, "lseg", TypeKind::Simple, 0},
    {602, "path", TypeKind::Simple, 0},
    {603, "box", TypeKind::Simple, 0},
    {604, "polygon", TypeKind::Simple, 0},
    {628, "line", TypeKind::Simple, 0},
    {629, "_line", TypeKind::Array, 628},
    {650, "cidr", TypeKind::Simple, 0},
    {651, "_cidr", TypeKind::Array, 650},
    {700, "float4", TypeKind::Simple, 0},
    {701, "float8", TypeKind::Simple, 0},
    {705, "unknown", TypeKind::Pseudo, 0},
    {718, "circle", TypeKind::Simple, 0},
    {719, "_circle", TypeKind::Array, 718},
    {774, "macaddr8", TypeKind::Simple, 0},
    {775, "_macaddr8", TypeKind::Array, 774},
    {790, "money", TypeKind::Simple, 0},
    {791, "_money", TypeKind::Array, 790},
    {829, "macaddr", TypeKind::Simple, 0},
    {869, "inet", TypeKind::Simple, 0},
    {1000, "_bool", TypeKind::Array, 16},
    {1001, "_bytea", TypeKind::Array, 17},
    {1002, "_char", TypeKind::Array, 18},
    {1003, "_name", TypeKind::Array, 19},
    {1005, "_int2", TypeKind::Array, 21},
    {1006, "_int2vector", TypeKind::Array, 22},
    {1007, "_int4", TypeKind::Array, 23},
    {1008, "_regproc", TypeKind::Array, 24},
    {1009, "_text", TypeKind::Array, 25},
    {1010, "_tid", TypeKind::Array, 27},
    {1011, "_xid", TypeKind::Array, 28},
    {1012, "_cid", TypeKind::Array, 29},
    {1013, "_oidvector", TypeKind::Array, 30},
    {1014, "_bpchar", TypeKind::Array, 1042},
    {1015, "_varchar", TypeKind::Array, 1043},
    {1016, "_int8", TypeKind::Array, 20},
    {1017, "_point", TypeKind::Array, 600},
    {1018, "_lseg", TypeKind::Array, 601},
    {1019, "_path", TypeKind::Array, 602},
    {1020, "_box", TypeKind::Array, 603},
    {1021, "_float4", TypeKind::Array, 700},
    {1022, "_float8", TypeKind::Array, 701},
    {1027, "_polygon", TypeKind::Array, 604},
    {1028, "_oid", TypeKind::Array, 26},
    {1033, "aclitem", TypeKind::Simple, 0},
    {1034, "_aclitem", TypeKind::Array, 1033},
    {1040, "_macaddr", TypeKind::Array, 829},
    {1041, "_inet", TypeKind::Array, 869},
    {1042, "bpchar", TypeKind::Simple, 0},
    {1043, "varchar", TypeKind::Simple, 0},
    {1082, "date", TypeKind::Simple, 0},
    {1083, "time", TypeKind::Simple, 0},
    {1114, "timestamp", TypeKind::Simple, 0},
    {1115, "_timestamp", TypeKind::Array, 1114},
    {1182, "_date", TypeKind::Array, 1082},
    {1183, "_time", TypeKind::Array, 1083},
    {1184, "timestamptz", TypeKind::Simple, 0},
    {1185, "_timestamptz", TypeKind::Array, 1184},
    {1186, "interval", TypeKind::Simple, 0},
    {1187, "_interval", TypeKind::Array, 1186},
    {1231, "_numeric", TypeKind::Array, 1700},
    {1248, "pg_database", TypeKind::Composite, 0},
    {1263, "_cstring", TypeKind::Array, 2275},
    {1266, "timetz", TypeKind::Simple, 0},
    {1270, "_timetz", TypeKind::Array, 1266},
    {1560, "bit", TypeKind::Simple, 0},
    {1561, "_bit", TypeKind::Array, 1560},
    {1562, "varbit", TypeKind::Simple, 0},
    {1563, "_varbit", TypeKind::Array, 1562},
    {1700, "numeric", TypeKind::Simple, 0},
    {1790, "refcursor", TypeKind::Simple, 0},
    {2201, "_refcursor", TypeKind::Array, 1790},
    {2202, "regprocedure", TypeKind::Simple, 0},
    {2203, "regoper", TypeKind::Simple, 0},
    {2204, "regoperator", TypeKind::Simple, 0},
    {2205, "regclass", TypeKind::Simple, 0},
    {2206, "regtype", TypeKind::Simple, 0},
    {2207, "_regprocedure", TypeKind::Array, 2202},
    {2208, "_regoper", TypeKind::Array, 2203},
    {2209, "_regoperator", TypeKind::Array, 2204},
    {2210, "_regclass", TypeKind::Array, 2205},
    {2211, "_regtype", TypeKind::Array, 2206},
    {2249, "record", TypeKind::Pseudo, 0},
    {2275, "cstring", TypeKind::Pseudo, 0},
    {2276, "any", TypeKind::Pseudo, 0},
    {2277, "anyarray", TypeKind::Pseudo, 0},
    {2278, "void", TypeKind::Pseudo, 0},
    {2279, "trigger", TypeKind::Pseudo, 0},
    {2280, "language_handler", TypeKind::Pseudo, 0},
    {2281, "internal", TypeKind::Pseudo, 0},
    {2283, "anyelement", TypeKind::Pseudo, 0},
    {2287, "_record", TypeKind::Pseudo, 0},
    {2776, "anynonarray", TypeKind::Pseudo, 0},
    {2842, "pg_authid", TypeKind::Composite, 0},
    {2843, "pg_auth_members", TypeKind::Composite, 0},
    {2949, "_txid_snapshot", TypeKind::Array, 2970},
    {2950, "uuid", TypeKind::Simple, 0},
    {2951, "_uuid", TypeKind::Array, 2950},
    {2970, "txid_snapshot", TypeKind::Simple, 0},
    {3115, "fdw_handler", TypeKind::Pseudo, 0},
    {3220, "pg_lsn", TypeKind::Simple, 0},
    {3221, "_pg_lsn", TypeKind::Array, 3220},
    {3310, "tsm_handler", TypeKind::Pseudo, 0},
    {3361, "pg_ndistinct", TypeKind::Simple, 0},
    {3402, "pg_dependencies", TypeKind::Simple, 0},
    {3500, "anyenum", TypeKind::Pseudo, 0},
    {3614, "tsvector", TypeKind::Simple, 0},
    {3615, "tsquery", TypeKind::Simple, 0},
    {3642, "gtsvector", TypeKind::Simple, 0},
    {3643, "_tsvector", TypeKind::Array, 3614},
    {3644, "_gtsvector", TypeKind::Array, 3642},
    {3645, "_tsquery", TypeKind::Array, 3615},
    {3734, "regconfig", TypeKind::Simple, 0},
    {3735, "_regconfig", TypeKind::Array, 3734},
    {3769, "regdictionary", TypeKind::Simple, 0},
    {3770, "_regdictionary", TypeKind::Array, 3769},
    {3802, "jsonb", TypeKind::Simple, 0},
    {3807, "_jsonb", TypeKind::Array, 3802},
    {3831, "anyrange", TypeKind::Pseudo, 0},
    {3838, "event_trigger", TypeKind::Pseudo, 0},
    {3904, "int4range", TypeKind::Range, 23},
    {3905, "_int4range", TypeKind::Array, 3904},
    {3906, "numrange", TypeKind::Range, 1700},
    {3907, "_numrange", TypeKind::Array, 3906},
    {3908, "tsrange", TypeKind::Range, 1114},
    {3909, "_tsrange", TypeKind::Array, 3908},
    {3910, "tstzrange", TypeKind::Range, 1184},
    {3911, "_tstzrange", TypeKind::Array, 3910},
    {3912, "daterange", TypeKind::Range, 1082},
    {3913, "_daterange", TypeKind::Array, 3912},
    {3926, "int8range", TypeKind::Range, 20},
    {3927, "_int8range", TypeKind::Array, 3926},
    {4066, "pg_shseclabel", TypeKind::Composite, 0},
    {4072, "jsonpath", TypeKind::Simple, 0},
    {4073, "_jsonpath", TypeKind::Array, 4072},
    {4089, "regnamespace", TypeKind::Simple, 0},
    {4090, "_regnamespace", TypeKind::Array, 4089},
    {4096, "regrole", TypeKind::Simple, 0},
    {4097, "_regrole", TypeKind::Array, 4096},
    {4191, "regcollation", TypeKind::Simple, 0},
    {4192, "_regcollation", TypeKind::Array, 4191},
    {4451, "int4multirange", TypeKind::Multirange, 3904},
    {4532, "nummultirange", TypeKind::Multirange, 3906},
    {4533, "tsmultirange", TypeKind::Multirange, 3908},
    {4534, "tstzmultirange", TypeKind::Multirange, 3910},
    {4535, "datemultirange", TypeKind::Multirange, 3912},
    {4536, "int8multirange", TypeKind::Multirange, 3926},
    {4537, "anymultirange", TypeKind::Pseudo, 0},
    {4538, "anycompatiblemultirange", TypeKind::Pseudo, 0},
    {4600, "pg_brin_bloom_summary", TypeKind::Simple, 0},
    {4601, "pg_brin_minmax_multi_summary", TypeKind::Simple, 0},
    {5017, "pg_mcv_list", TypeKind::Simple, 0},
    {5038, "pg_snapshot", TypeKind::Simple, 0},
    {5039, "_pg_snapshot", TypeKind::Array, 5038},
    {5069, "xid8", TypeKind::Simple, 0},
    {5077, "anycompatible", TypeKind::Pseudo, 0},
    {5078, "anycompatiblearray", TypeKind::Pseudo, 0},
    {5079, "anycompatiblenonarray", TypeKind::Pseudo, 0},
    {5080, "anycompatiblerange", TypeKind::Pseudo, 0},
    {6101, "pg_subscription", TypeKind::Composite, 0},
    {6150, "_int4multirange", TypeKind::Array, 4451},
    {6151, "_nummultirange", TypeKind::Array, 4532},
    {6152, "_tsmultirange", TypeKind::Array, 4533},
    {6153, "_tstzmultirange", TypeKind::Array, 4534},
    {6155, "_datemultirange", TypeKind::Array, 4535},
    {6157, "_int8multirange", TypeKind::Array, 4536},
};

}  // namespace

// Hands out a reference to one map that lives until static destruction, so callers need not copy
// it. Nothing is inserted after the build, which is why concurrent lookups need no lock.
const std::unordered_map<std::uint32_t, TypePtr>& builtin_types() {
  // A function-local static is initialised on the first call, and the language makes other threads
  // wait until that is finished. If an allocation throws during the build, the static stays
  // uninitialised and the next call starts again.
  static const auto table = [] {
    std::unordered_map<std::uint32_t, TypePtr> m;
    // An array may come before its element in OID order, so inner types are built on demand.
    std::unordered_map<std::uint32_t, const BuiltinRow*> rows;
    // The loop variable has to be a reference: the stored pointers then point into the static
    // table, whereas the address of a copy would dangle after each step. This index is complete
    // before the first type is built, so a row can find an inner row that stands further down. If
    // an OID occurred twice, emplace would keep the first row.
    for (const auto& r : kBuiltins) rows.emplace(r.oid, &r);
    // Builds one type after the types it depends on. The lambda receives itself as `self` because
    // it has no name to call within its own body. The longest chain is four types: 6150
    // (_int4multirange) needs 4451, which needs 3904, which needs 23.
    auto build = [&](auto& self, const BuiltinRow& r) -> TypePtr {
      // A type that was already built, by the outer loop or as the inner type of another, is
      // returned as it is. This keeps one object for each OID and ends the recursion early.
      if (auto it = m.find(r.oid); it != m.end()) return it->second;
      TypePtr inner;
      if (r.inner != 0) {
        // `rows` is not changed during the recursion, so the row reached through `it` stays valid
        // while the nested call adds entries to `m`.
        if (auto it = rows.find(r.inner); it != rows.end()) inner = self(self, *it->second);
      }
      // The inner pointer must be known by now, since the PgType is const and cannot be completed
      // later. The name is copied into the object.
      auto t = std::make_shared<const PgType>(PgType{r.oid, r.name, "pg_catalog", r.kind, inner});
      m.emplace(r.oid, t);
      return t;
    };
    // Visits every row, also those that nothing refers to. Row 271 (_xid8) already builds 5069 on
    // demand, so when the loop reaches 5069 the call merely finds it in the map.
    for (const auto& r : kBuiltins) build(build, r);
    return m;
  }();
  return table;
}

// Null tells the caller that the OID is not in the table, as for 16384, where the OIDs of
// user-defined objects begin. Otherwise the result shares ownership of the map's object: 1007
// gives "_int4", whose inner type is the same object that a lookup of 23 returns.
TypePtr builtin_type(std::uint32_t oid) {
  const auto& m = builtin_types();
  // Uses find because the map is const, and so that an unknown OID leaves no empty entry behind.
  auto it = m.find(oid);
  return it == m.end() ? nullptr : it->second;
}

}  // namespace tw::postgres::wire
