// Decoding of PostgreSQL binary values on hand-made payloads: cell kinds, display texts and
// failure messages for every type with a rule, domains, arrays and the column type mapping.

#include "cell_decode.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "wire/types.hpp"

namespace tw::postgres {
namespace {

using wire::PgType;
using wire::TypeKind;
using wire::TypePtr;

// Characters that are not hex digits are skipped, so payloads can be grouped with spaces: "02 20"
// gives the bytes 2 and 32. Digits pair up across such gaps, and an odd digit at the end is
// dropped without notice, so a payload needs an even number of them.
std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // -1 means that no high digit is waiting; a real digit is 0 to 15.
  int hi = -1;
  for (char c : h) {
    const int v = nibble(c);
    if (v < 0) continue;  // spaces group the bytes
    if (hi < 0) {
      hi = v;
    } else {
      // The shift binds tighter than the bitwise or, so c0 becomes 12 * 16 + 0 = 192.
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// PostgreSQL's binary format is big-endian. The value goes through an unsigned type so that
// negative numbers shift in zeros: -1 gives four ff bytes, the length that marks a NULL array
// element.
std::vector<std::uint8_t> be32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

std::vector<std::uint8_t> be64(std::int64_t v) {
  // The upper half comes first. Both halves are cut from the unsigned form, so -5 gives ffffffff
  // followed by fffffffb, the two's complement bytes of the whole number.
  auto hi = be32(static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32));
  auto lo = be32(static_cast<std::int32_t>(static_cast<std::uint64_t>(v)));
  hi.insert(hi.end(), lo.begin(), lo.end());
  return hi;
}

// Joins the parts in order into a new vector. As the result is separate from the inputs,
// array_payload can pass its own buffer as the first part and assign the result back to it.
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An unknown oid is recorded as a failure and still returns null. Rows of the table are guarded by
// the check in DecodeTable; a direct caller that dereferences the result needs an oid that exists.
TypePtr builtin(std::uint32_t oid) {
  auto t = wire::builtin_type(oid);
  if (!t) ADD_FAILURE() << "no built-in type " << oid;
  return t;
}

// inner is the base type of a domain or the element type of an array, and stays null for enums and
// simple types. The oids passed in this file differ from each other, and a new type should keep to
// that.
TypePtr user_type(std::uint32_t oid, std::string name, TypeKind kind, TypePtr inner = nullptr) {
  return std::make_shared<const PgType>(PgType{oid, std::move(name), "public", kind, inner});
}

// One row of the decode table. The meaning of text depends on error: the expected display text
// when decoding succeeds, the exact failure message when it does not.
struct Case {
  // Kept as a bare pointer and read again when the test is named, so it must point to a string
  // literal or something else that lives as long. It need not be unique, because the row's index
  // is added to the name.
  const char* what;
  TypePtr type;
  std::vector<std::uint8_t> payload;
  CellKind kind;     // ignored when `error` is set
  std::string text;  // display text, or the failure message
  bool error = false;
};

// gtest finds this by argument-dependent lookup and prints the label instead of dumping the bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

Case ok(const char* what, TypePtr type, std::vector<std::uint8_t> p, CellKind kind,
        std::string text) {
  return Case{what, std::move(type), std::move(p), kind, std::move(text), false};
}
// CellKind::Null only fills the field; DecodeTable returns before it compares kinds when a failure
// is expected.
Case bad(const char* what, TypePtr type, std::vector<std::uint8_t> p, std::string message) {
  return Case{what, std::move(type), std::move(p), CellKind::Null, std::move(message), true};
}

// An array payload: dimensions as (length, lower bound), elements as payloads or NULL.
std::vector<std::uint8_t> array_payload(
    std::uint32_t element_oid, std::vector<std::pair<std::int32_t, std::int32_t>> dims,
    std::vector<std::optional<std::vector<std::uint8_t>>> items) {
  // The header carries a flag that says whether any element is NULL, so the items are scanned once
  // before the first byte is written.
  bool nulls = false;
  for (const auto& i : items) nulls |= !i;
  // The array header is the number of dimensions, the NULL flag and the element oid, four bytes
  // each. Nothing checks that the dimensions fit the items, and the failure rows use this: {65536,
  // 1} twice with no items announces 2^32 elements.
  auto out = cat({be32(static_cast<std::int32_t>(dims.size())), be32(nulls ? 1 : 0),
                  be32(static_cast<std::int32_t>(element_oid))});
  for (auto [len, lower] : dims) out = cat({out, be32(len), be32(lower)});
  // Each element is preceded by its length in bytes, and a NULL is the length -1 with no bytes
  // after it. The int4 value 7 becomes 00000004 00000007.
  for (const auto& i : items) {
    if (!i) {
      out = cat({out, be32(-1)});
    } else {
      out = cat({out, be32(static_cast<std::int32_t>(i->size())), *i});
    }
  }
  return out;
}

// The bytes carry no terminator. A literal with a zero byte inside would be cut there on its way
// to string_view, so such payloads have to be written with hex.
std::vector<std::uint8_t> text_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Called by the INSTANTIATE macro while gtest registers the tests, before a test body runs. Each
// row becomes a test of its own, so one wrong expectation does not hide the rows after it.
std::vector<Case> cases() {
  // One bit pattern with four readings: an ordinary number for int8, -92233720368547758.08 for
  // money, whose magnitude does not fit a signed 64-bit integer, -infinity for timestamptz, and an
  // ordinary negative time in an interval.
  constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
  // Used for the timestamp that means infinity; the smallest value is its counterpart for
  // -infinity.
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  // A numeric is four 16-bit fields, digit count, weight, sign and scale, followed by base-10000
  // digits. In the -12.340 row there are 2 digits, weight 0, sign 4000 for negative and scale 3.
  // The digits 000c and 0d48 are 12 and 3400, which gives 12.3400, cut to three decimals. A weight
  // of -1 puts the first digit right after the point: 0064 is 100, so 0.0100 at scale 2 is 0.01.
  const auto numeric = builtin(1700);
  const auto int4 = builtin(23);
  const auto text = builtin(25);
  // An enum value travels as its label. If the label is not valid UTF-8, the cell falls back to
  // Binary instead of failing, as varchar does too; json with bad UTF-8 is an error.
  const auto mood = user_type(90001, "mood", TypeKind::Enum);
  // A domain is decoded by the rule of its base type, so -5 in small_int is an Int64 cell. It also
  // serves as an array element, to show that elements follow the same path.
  const auto small_int = user_type(90002, "small_int", TypeKind::Domain, int4);
  const auto label = user_type(90003, "label", TypeKind::Domain, text);
  // Two steps from text, which shows that the base type is followed through a chain of domains and
  // not just once.
  const auto short_label = user_type(90004, "short_label", TypeKind::Domain, label);
  // A simple type that has no rule. Its bytes come out as a Binary cell with hex and size, whereas
  // the citext row is recognised by name in any letter case and gives Text.
  const auto ltree = user_type(90005, "ltree", TypeKind::Simple);
  std::vector<std::uint8_t> bytes20;
  // The largest value is 19 * 13 = 247, so no product is cut by the cast to a byte. Inside an
  // array the bytes must appear in full and without the "(n B)" suffix that a lone bytea cell
  // shows.
  for (int i = 0; i < 20; ++i) bytes20.push_back(static_cast<std::uint8_t>(i * 13));

  // Dates count days from 2000-01-01, and the time parts count microseconds: 29109000000 is 29109
  // s, or 8 h, 5 min and 9 s. The zone of a timetz is in seconds west of UTC, so -19800 reads
  // +05:30. Money counts hundredths. An interval is sent as time, days, months, and 14 months
  // print as 1 year 2 mons. An array's lower bounds are read but not shown. Failure rows compare
  // the whole message, so rewording one in the decoder means changing it here.
  return {
      ok("bool true", builtin(16), hex("01"), CellKind::Bool, "true"),
      ok("bool nonzero", builtin(16), hex("07"), CellKind::Bool, "true"),
      ok("bool false", builtin(16), hex("00"), CellKind::Bool, "false"),
      bad("bool two bytes", builtin(16), hex("0001"), "invalid buffer size"),
      ok("bytea empty", builtin(17), {}, CellKind::Binary, "\\x (0 B)"),
      ok("bytea", builtin(17), hex("00ff"), CellKind::Binary, "\\x00ff (2 B)"),
      ok("int2 -1", builtin(21), hex("ffff"), CellKind::Int64, "-1"),
      ok("int4 min", int4, hex("80000000"), CellKind::Int64, "-2147483648"),
      bad("int4 three bytes", int4, hex("000001"), "invalid buffer size"),
      ok("int8 min", builtin(20), be64(kI64Min), CellKind::Int64, "-9223372036854775808"),
      ok("oid max", builtin(26), hex("ffffffff"), CellKind::Int64, "4294967295"),
      bad("oid eight bytes", builtin(26), hex("00000000ffffffff"), "invalid buffer size"),
      ok("xid max", builtin(28), hex("ffffffff"), CellKind::Int64, "4294967295"),
      ok("cid", builtin(29), hex("00000007"), CellKind::Int64, "7"),
      bad("xid eight bytes", builtin(28), hex("0000000000000001"),
          "invalid PostgreSQL XID/CID payload length"),
      ok("tid", builtin(27), hex("00000000 0001"), CellKind::Text, "(0,1)"),
      ok("tid max", builtin(27), hex("ffffffff ffff"), CellKind::Text, "(4294967295,65535)"),
      bad("tid short", builtin(27), hex("0000000001"), "invalid PostgreSQL TID payload length"),
      ok("float4 0.1", builtin(700), hex("3dcccccd"), CellKind::Float64, "0.10000000149011612"),
      ok("float8 NaN", builtin(701), hex("7ff8000000000000"), CellKind::Float64, "NaN"),
      ok("float8 inf", builtin(701), hex("7ff0000000000000"), CellKind::Float64, "inf"),
      ok("float8 -inf", builtin(701), hex("fff0000000000000"), CellKind::Float64, "-inf"),
      bad("float8 four bytes", builtin(701), hex("3dcccccd"), "invalid buffer size"),

      ok("numeric NaN", numeric, hex("0000 0000 c000 0000"), CellKind::Decimal, "NaN"),
      ok("numeric inf", numeric, hex("0000 0000 d000 0000"), CellKind::Decimal, "Infinity"),
      ok("numeric -inf", numeric, hex("0000 0000 f000 0000"), CellKind::Decimal, "-Infinity"),
      bad("numeric sign 0x0001", numeric, hex("0000 0000 0001 0000"),
          "invalid PostgreSQL NUMERIC sign bits"),
      ok("numeric zero scale 2", numeric, hex("0000 0000 0000 0002"), CellKind::Decimal, "0.00"),
      ok("numeric 10000", numeric, hex("0001 0001 0000 0000 0001"), CellKind::Decimal, "10000"),
      ok("numeric 0.01", numeric, hex("0001 ffff 0000 0002 0064"), CellKind::Decimal, "0.01"),
      ok("numeric 0.00001", numeric, hex("0001 fffe 0000 0005 03e8"), CellKind::Decimal, "0.00001"),
      ok("numeric -12.340", numeric, hex("0002 0000 4000 0003 000c 0d48"), CellKind::Decimal,
         "-12.340"),
      ok("numeric digits beyond ndigits", numeric, hex("0001 0002 0000 0000 0005"),
         CellKind::Decimal, "500000000"),
      ok("numeric scale beyond digits", numeric, hex("0001 0000 0000 0006 0007"), CellKind::Decimal,
         "7.000000"),
      ok("numeric scale cuts digits", numeric, hex("0002 0000 0000 0001 0001 04d2"),
         CellKind::Decimal, "1.1"),
      ok("numeric tiny", numeric, hex("0001 fffb 0000 0014 0064"), CellKind::Decimal,
         "0.00000000000000000100"),
      bad("numeric header short", numeric, hex("0000 0000 0000 00"),
          "truncated PostgreSQL NUMERIC header"),
      bad("numeric digits missing", numeric, hex("0002 0000 0000 0000 0001"),
          "invalid PostgreSQL NUMERIC payload length"),
      bad("numeric digit above 9999", numeric, hex("0001 0000 0000 0000 2710"),
          "invalid base-10000 PostgreSQL NUMERIC digit"),

      ok("money 123.45", builtin(790), be64(12345), CellKind::Text, "123.45"),
      ok("money -0.01", builtin(790), be64(-1), CellKind::Text, "-0.01"),
      ok("money -0.05", builtin(790), be64(-5), CellKind::Text, "-0.05"),
      ok("money min", builtin(790), be64(kI64Min), CellKind::Text, "-92233720368547758.08"),
      bad("money short", builtin(790), hex("00"), "invalid 8-byte PostgreSQL integer payload"),

      ok("json as sent", builtin(114), text_bytes("{\"a\": [1, 2]}"), CellKind::Json,
         "{\"a\": [1, 2]}"),
      bad("json invalid utf-8", builtin(114), hex("7b 22 ff 22 7d"),
          "invalid utf-8 sequence of 1 bytes from index 2"),
      ok("jsonb v1", builtin(3802), cat({hex("01"), text_bytes("{\"a\": 1}")}), CellKind::Json,
         "{\"a\": 1}"),
      bad("jsonb v2", builtin(3802), cat({hex("02"), text_bytes("{}")}),
          "unsupported PostgreSQL JSONB wire version"),
      bad("jsonb empty", builtin(3802), {}, "unsupported PostgreSQL JSONB wire version"),
      ok("uuid", builtin(2950), hex("a0eebc999c0b4ef8bb6d6bb9bd380a11"), CellKind::Text,
         "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
      bad("uuid short", builtin(2950), hex("a0eebc999c0b4ef8bb6d6bb9bd380a"),
          "invalid buffer size"),

      ok("date 0", builtin(1082), be32(0), CellKind::Timestamp, "2000-01-01"),
      ok("date year 1", builtin(1082), be32(-730119), CellKind::Timestamp, "0001-01-01"),
      ok("date 1 BC", builtin(1082), be32(-730120), CellKind::Timestamp, "0001-12-31 BC"),
      ok("date infinity", builtin(1082), be32(2147483647), CellKind::Timestamp, "infinity"),
      ok("date -infinity", builtin(1082), be32(std::numeric_limits<std::int32_t>::min()),
         CellKind::Timestamp, "-infinity"),
      ok("date year 10000+", builtin(1082), be32(2147483646), CellKind::Timestamp, "5881610-07-10"),
      bad("date eight bytes", builtin(1082), be64(0), "invalid 4-byte PostgreSQL integer payload"),
      ok("time 24:00", builtin(1083), be64(86400000000), CellKind::Timestamp, "24:00:00"),
      ok("time 08:05:09", builtin(1083), be64(29109000000), CellKind::Timestamp, "08:05:09"),
      ok("time half second", builtin(1083), be64(500000), CellKind::Timestamp, "00:00:00.5"),
      ok("time one micro", builtin(1083), be64(1), CellKind::Timestamp, "00:00:00.000001"),
      bad("time short", builtin(1083), be32(0), "invalid 8-byte PostgreSQL integer payload"),
      ok("timetz east", builtin(1266), cat({be64(45296000000), be32(-19800)}), CellKind::Timestamp,
         "12:34:56+05:30"),
      ok("timetz west", builtin(1266), cat({be64(36000000000), be32(28800)}), CellKind::Timestamp,
         "10:00:00-08:00"),
      ok("timetz seconds", builtin(1266), cat({be64(0), be32(3661)}), CellKind::Timestamp,
         "00:00:00-01:01:01"),
      ok("timetz utc", builtin(1266), cat({be64(0), be32(0)}), CellKind::Timestamp,
         "00:00:00+00:00"),
      bad("timetz short", builtin(1266), be64(0), "invalid PostgreSQL TIMETZ payload length"),
      ok("timestamp 0", builtin(1114), be64(0), CellKind::Timestamp, "2000-01-01 00:00:00"),
      ok("timestamp -1", builtin(1114), be64(-1), CellKind::Timestamp,
         "1999-12-31 23:59:59.999999"),
      ok("timestamptz 1.5 s", builtin(1184), be64(1500000), CellKind::Timestamp,
         "2000-01-01 00:00:01.5Z"),
      ok("timestamptz BC", builtin(1184), be64(-64464465600000000), CellKind::Timestamp,
         "0044-03-15 12:00:00Z BC"),
      ok("timestamp BC", builtin(1114), be64(-64464465600000000), CellKind::Timestamp,
         "0044-03-15 12:00:00 BC"),
      ok("timestamp infinity", builtin(1114), be64(kI64Max), CellKind::Timestamp, "infinity"),
      ok("timestamptz -infinity", builtin(1184), be64(kI64Min), CellKind::Timestamp, "-infinity"),
      ok("timestamptz", builtin(1184),
         be64((8767LL * 86400 + 3 * 3600 + 4 * 60 + 5) * 1000000 + 250000), CellKind::Timestamp,
         "2024-01-02 03:04:05.25Z"),
      bad("timestamp short", builtin(1114), be32(0), "invalid 8-byte PostgreSQL integer payload"),

      ok("interval -90 s", builtin(1186), cat({be64(-90000000), be32(0), be32(0)}), CellKind::Text,
         "-00:01:30"),
      ok("interval 1 mon", builtin(1186), cat({be64(0), be32(0), be32(1)}), CellKind::Text,
         "1 mon"),
      ok("interval -13 mons", builtin(1186), cat({be64(0), be32(0), be32(-13)}), CellKind::Text,
         "-1 year -1 mon"),
      ok("interval all fields", builtin(1186), cat({be64(14400000000), be32(3), be32(14)}),
         CellKind::Text, "1 year 2 mons 3 days 04:00:00"),
      ok("interval -1 day", builtin(1186), cat({be64(0), be32(-1), be32(0)}), CellKind::Text,
         "-1 day"),
      ok("interval zero", builtin(1186), cat({be64(0), be32(0), be32(0)}), CellKind::Text,
         "00:00:00"),
      ok("interval 100 h", builtin(1186), cat({be64(360000000000), be32(0), be32(0)}),
         CellKind::Text, "100:00:00"),
      ok("interval years and fraction", builtin(1186), cat({be64(1500000), be32(2), be32(24)}),
         CellKind::Text, "2 years 2 days 00:00:01.5"),
      ok("interval smallest time", builtin(1186), cat({be64(kI64Min), be32(0), be32(0)}),
         CellKind::Text, "-2562047788:00:54.775808"),
      bad("interval short", builtin(1186), be64(0), "invalid PostgreSQL INTERVAL payload length"),

      ok("inet host", builtin(869), hex("02 20 00 04 c0a80001"), CellKind::Text, "192.168.0.1"),
      ok("cidr /32", builtin(650), hex("02 20 01 04 c0a80001"), CellKind::Text, "192.168.0.1/32"),
      ok("inet /24", builtin(869), hex("02 18 00 04 c0a80001"), CellKind::Text, "192.168.0.1/24"),
      ok("cidr /8", builtin(650), hex("02 08 01 04 0a000000"), CellKind::Text, "10.0.0.0/8"),
      ok("inet v6 loopback", builtin(869), hex("03 80 00 10 00000000000000000000000000000001"),
         CellKind::Text, "::1"),
      ok("inet v6 zero", builtin(869), hex("03 80 00 10 00000000000000000000000000000000"),
         CellKind::Text, "::"),
      ok("inet v4-mapped", builtin(869), hex("03 80 00 10 00000000000000000000ffff01020304"),
         CellKind::Text, "::ffff:1.2.3.4"),
      ok("inet v4-compatible stays hex", builtin(869),
         hex("03 80 00 10 00000000000000000000000001020304"), CellKind::Text, "::102:304"),
      ok("inet v6 first longest run", builtin(869),
         hex("03 40 00 10 20010db8000000000001000000000001"), CellKind::Text,
         "2001:db8::1:0:0:1/64"),
      ok("inet v6 longer second run", builtin(869),
         hex("03 80 00 10 fe800000000000010000000000000001"), CellKind::Text, "fe80:0:0:1::1"),
      ok("inet v6 lone zeros", builtin(869), hex("03 80 00 10 00010000000200000003000000040000"),
         CellKind::Text, "1:0:2:0:3:0:4:0"),
      ok("cidr v6", builtin(650), hex("03 20 01 10 20010db8000000000000000000000000"),
         CellKind::Text, "2001:db8::/32"),
      ok("inet extra bytes ignored", builtin(869), hex("02 20 00 04 01020304 ffff"), CellKind::Text,
         "1.2.3.4"),
      bad("inet family 3 with 4 bytes", builtin(869), hex("03 20 00 04 01020304"),
          "unsupported PostgreSQL INET address family"),
      bad("inet header short", builtin(869), hex("02 20 00"), "truncated PostgreSQL INET header"),
      bad("inet address short", builtin(869), hex("02 20 00 04 0102"),
          "truncated PostgreSQL INET address bytes"),

      ok("macaddr", builtin(829), hex("08002b010203"), CellKind::Text, "08:00:2b:01:02:03"),
      ok("macaddr8", builtin(774), hex("08002b0102030405"), CellKind::Text,
         "08:00:2b:01:02:03:04:05"),
      bad("macaddr 8 bytes", builtin(829), hex("08002b0102030405"),
          "invalid PostgreSQL MACADDR payload length"),
      bad("macaddr8 6 bytes", builtin(774), hex("08002b010203"),
          "invalid PostgreSQL MACADDR payload length"),

      ok("bit(0)", builtin(1560), be32(0), CellKind::Text, ""),
      ok("varbit 3", builtin(1562), cat({be32(3), hex("a0")}), CellKind::Text, "101"),
      ok("bit 10", builtin(1560), cat({be32(10), hex("ab c0")}), CellKind::Text, "1010101111"),
      bad("varbit 9 with one byte", builtin(1562), cat({be32(9), hex("ff")}),
          "truncated PostgreSQL BIT/VARBIT payload"),
      bad("varbit extra byte", builtin(1562), cat({be32(3), hex("a0 00")}),
          "truncated PostgreSQL BIT/VARBIT payload"),
      bad("varbit negative", builtin(1562), be32(-1), "negative PostgreSQL BIT/VARBIT length"),
      bad("varbit short", builtin(1562), hex("000000"),
          "invalid PostgreSQL BIT/VARBIT payload length"),

      ok("pg_lsn", builtin(3220), hex("00000016 b374d848"), CellKind::Text, "16/B374D848"),
      ok("pg_lsn zero", builtin(3220), hex("00000000 00000000"), CellKind::Text, "0/0"),
      bad("pg_lsn short", builtin(3220), hex("00000016 b374d8"),
          "invalid PostgreSQL PG_LSN payload length"),

      ok("text", text, text_bytes("h\xc3\xa9llo"), CellKind::Text, "h\xc3\xa9llo"),
      ok("varchar invalid utf-8", builtin(1043), hex("61 ff 62"), CellKind::Binary,
         "\\x61ff62 (3 B)"),
      ok("name", builtin(19), text_bytes("pg_class"), CellKind::Text, "pg_class"),
      ok("bpchar", builtin(1042), text_bytes("ab  "), CellKind::Text, "ab  "),
      ok("xml", builtin(142), text_bytes("<a/>"), CellKind::Text, "<a/>"),
      ok("unknown", builtin(705), text_bytes("x"), CellKind::Text, "x"),
      ok("\"char\"", builtin(18), hex("78"), CellKind::Binary, "\\x78 (1 B)"),
      ok("point", builtin(600), hex("3ff0000000000000 4000000000000000"), CellKind::Binary,
         "\\x3ff00000000000004000000000000000 (16 B)"),
      ok("enum", mood, text_bytes("happy"), CellKind::Text, "happy"),
      ok("enum invalid utf-8", mood, hex("ff"), CellKind::Binary, "\\xff (1 B)"),
      ok("citext any case", user_type(90006, "CiText", TypeKind::Simple), text_bytes("Ab"),
         CellKind::Text, "Ab"),
      ok("other extension type", ltree, hex("01 61 2e 62"), CellKind::Binary, "\\x01612e62 (4 B)"),
      ok("domain over int4", small_int, be32(-5), CellKind::Int64, "-5"),
      ok("domain over domain over text", short_label, text_bytes("x y"), CellKind::Text, "x y"),

      ok("array 2x2 int4", builtin(1007),
         array_payload(23, {{2, 1}, {2, 1}}, {be32(1), be32(2), be32(3), be32(4)}), CellKind::Text,
         "{{1,2},{3,4}}"),
      ok("array lower bound 0", builtin(1007), array_payload(23, {{2, 0}}, {be32(7), be32(8)}),
         CellKind::Text, "{7,8}"),
      ok("array 3 dims", builtin(1007),
         array_payload(23, {{2, 1}, {1, 1}, {2, -3}}, {be32(1), be32(2), be32(3), be32(4)}),
         CellKind::Text, "{{{1,2}},{{3,4}}}"),
      ok("array empty", builtin(1007), array_payload(23, {}, {}), CellKind::Text, "{}"),
      ok("text array quoting", builtin(1009),
         array_payload(25, {{5, 1}},
                       {text_bytes("a b"), std::nullopt, text_bytes(""), text_bytes("nUlL"),
                        text_bytes("plain")}),
         CellKind::Text, "{\"a b\",NULL,\"\",\"nUlL\",plain}"),
      ok("text array escapes", builtin(1009),
         array_payload(
             25, {{4, 1}},
             {text_bytes("a\"b"), text_bytes("c\\d"), text_bytes("{x}"), text_bytes("tab\there")}),
         CellKind::Text, "{\"a\\\"b\",\"c\\\\d\",\"{x}\",\"tab\there\"}"),
      ok("text array unicode space", builtin(1009),
         array_payload(25, {{2, 1}},
                       {text_bytes("a\xc2\xa0"
                                   "b"),
                        text_bytes("\xc3\xa9")}),
         CellKind::Text,
         "{\"a\xc2\xa0"
         "b\",\xc3\xa9}"),
      ok("bytea array element in full", builtin(1001), array_payload(17, {{1, 1}}, {bytes20}),
         CellKind::Text, "{\"\\\\x000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7\"}"),
      ok("timestamp array element quoted", builtin(1115), array_payload(1114, {{1, 1}}, {be64(0)}),
         CellKind::Text, "{\"2000-01-01 00:00:00\"}"),
      ok("numeric array", builtin(1231),
         array_payload(1700, {{2, 1}}, {hex("0001 0000 0000 0001 0001"), std::nullopt}),
         CellKind::Text, "{1.0,NULL}"),
      ok("float8 array", builtin(1022),
         array_payload(701, {{3, 1}},
                       {hex("3fb999999999999a"), hex("7ff8000000000000"), hex("4059000000000000")}),
         CellKind::Text, "{0.1,NaN,100}"),
      ok("bool array", builtin(1000), array_payload(16, {{2, 1}}, {hex("01"), hex("00")}),
         CellKind::Text, "{true,false}"),
      ok("array of a type without a rule", builtin(1017),
         array_payload(600, {{1, 1}}, {hex("3ff0000000000000 4000000000000000")}), CellKind::Text,
         "{\"\\\\x3ff00000000000004000000000000000\"}"),
      ok("array of enum", user_type(90007, "_mood", TypeKind::Array, mood),
         array_payload(90001, {{2, 1}}, {text_bytes("happy"), text_bytes("sad")}), CellKind::Text,
         "{happy,sad}"),
      ok("array of domain", user_type(90008, "_small_int", TypeKind::Array, small_int),
         array_payload(90002, {{1, 1}}, {be32(3)}), CellKind::Text, "{3}"),
      ok("domain over array", user_type(90009, "int_list", TypeKind::Domain, builtin(1007)),
         array_payload(23, {{1, 1}}, {be32(9)}), CellKind::Text, "{9}"),
      bad("array 7 dims", builtin(1007),
          array_payload(23, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, {be32(1)}),
          "PostgreSQL array exceeds MAXDIM (6) dimensions"),
      bad("array zero-length dimension", builtin(1007), array_payload(23, {{1, 1}, {0, 1}}, {}),
          "invalid zero-length PostgreSQL array dimension"),
      bad("array zero length before the dimension count", builtin(1007),
          array_payload(23, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}}, {}),
          "invalid zero-length PostgreSQL array dimension"),
      bad("array negative dimension count", builtin(1007), cat({be32(-1), be32(0), be32(23)}),
          "invalid dimension count"),
      bad("array negative dimension", builtin(1007), array_payload(23, {{-1, 1}}, {}),
          "invalid dimension size"),
      bad("array too many elements", builtin(1007), array_payload(23, {{65536, 1}, {65536, 1}}, {}),
          "too many array elements"),
      bad("array header short", builtin(1007), cat({be32(1), be32(0), be32(23), be32(1)}),
          "unexpected end of array data"),
      bad("array element longer than the payload", builtin(1007),
          cat({array_payload(23, {{1, 1}}, {}), be32(8), hex("00000001")}), "invalid value length"),
      bad("array bytes left over", builtin(1007),
          cat({array_payload(23, {{1, 1}}, {be32(1)}), hex("00")}),
          "invalid message length: arrayvalue not drained"),
      bad("array element fails", builtin(1007), array_payload(23, {{1, 1}}, {hex("000001")}),
          "invalid buffer size"),
  };
}

class DecodeTable : public ::testing::TestWithParam<Case> {};

// A single body covers both outcomes, with the row deciding which one is expected.
TEST_P(DecodeTable, GivesKindAndDisplayTextOrFailure) {
  const Case& c = GetParam();
  // Stops a row whose built-in type was not found; the decode call below would otherwise
  // dereference null.
  ASSERT_TRUE(c.type);
  auto cell = UniversalPgCell::decode(*c.type, c.payload);
  if (c.error) {
    // The streamed text is evaluated only when the assertion fails, which is when a cell exists,
    // so reading through cell is valid there. It shows what was decoded in place of the failure.
    ASSERT_FALSE(cell.has_value()) << cell->value().display_text();
    EXPECT_EQ(cell.error(), c.text);
    return;
  }
  ASSERT_TRUE(cell.has_value()) << cell.error();
  // Compared as words so that a mismatch prints names instead of enum numbers.
  EXPECT_EQ(to_word(cell->value().kind()), to_word(c.kind));
  EXPECT_EQ(cell->value().display_text(), c.text);
}

// gtest accepts only letters, digits and underscores in a test name, and the names must differ.
// Other characters become underscores and the row's index is appended: "int2 -1", the seventh row,
// is int2__1_6. Adding a row in the middle therefore renames the tests after it, which matters to
// saved filters.
INSTANTIATE_TEST_SUITE_P(Values, DecodeTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             const char ch = *p;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             name += (std::isalnum(static_cast<unsigned char>(ch)) != 0) ? ch : '_';
                           }
                           return name + "_" + std::to_string(info.index);
                         });

TEST(DecodeValues, KeepExactPayloads) {
  // Text, json and bytes keep the exact bytes; floats keep the exact value.
  auto f4 = UniversalPgCell::decode(*builtin(700), hex("3dcccccd"));
  ASSERT_TRUE(f4.has_value());
  // The four bytes are the float nearest to 0.1. Widened to double it is 0.10000000149011612, so
  // the comparison must go through 0.1f; the double 0.1 is a different number.
  EXPECT_EQ(f4->value().as_float64(), static_cast<double>(0.1f));
  auto bytes = UniversalPgCell::decode(*builtin(1043), hex("61 ff 62"));
  ASSERT_TRUE(bytes.has_value());
  // The text fallback to Binary keeps the payload itself, including the bytes around the invalid
  // one, not just its hex display.
  EXPECT_EQ(bytes->value().as_bytes(), hex("61 ff 62"));
  auto oid = UniversalPgCell::decode(*builtin(26), hex("ffffffff"));
  ASSERT_TRUE(oid.has_value());
  // An oid is unsigned. Read as a signed 32-bit number, these bytes would be -1.
  EXPECT_EQ(oid->value().as_int64(), 4294967295);
}

// The type of a column is chosen from its PostgreSQL type alone, without a value, and need not
// match the kind of its cells. A xid column (28) is Text although its cells decode to Int64, and
// "char" (18) is Text although its cell is Binary.
TEST(MapPgType, FollowsTheBaseType) {
  struct {
    std::uint32_t oid;
    ColumnType type;
  } const table[] = {
      {16, ColumnType::Bool},        {17, ColumnType::Binary},      {21, ColumnType::Int64},
      {23, ColumnType::Int64},       {20, ColumnType::Int64},       {26, ColumnType::Int64},
      {700, ColumnType::Float64},    {701, ColumnType::Float64},    {1700, ColumnType::Decimal},
      {114, ColumnType::Json},       {3802, ColumnType::Json},      {1082, ColumnType::Timestamp},
      {1083, ColumnType::Timestamp}, {1114, ColumnType::Timestamp}, {1184, ColumnType::Timestamp},
      {1266, ColumnType::Timestamp}, {1186, ColumnType::Text},      {28, ColumnType::Text},
      {2950, ColumnType::Text},      {1007, ColumnType::Text},      {25, ColumnType::Text},
      {18, ColumnType::Text},
  };
  for (const auto& row : table) {
    // The oid is streamed because the loop shares one line for all rows and the words alone would
    // not tell which one failed.
    EXPECT_EQ(to_word(map_pg_type(*builtin(row.oid))), to_word(row.type)) << row.oid;
  }
  const auto int4 = builtin(23);
  const auto dom = user_type(90010, "d1", TypeKind::Domain, int4);
  const auto dom2 = user_type(90011, "d2", TypeKind::Domain, dom);
  // d2 leads to d1 and then to int4, so the mapping has to follow more than one level to reach
  // Int64.
  EXPECT_EQ(map_pg_type(*dom2), ColumnType::Int64);
  EXPECT_EQ(map_pg_type(*user_type(90012, "mood", TypeKind::Enum)), ColumnType::Text);
}

TEST(DecodeHelpers, DatesAndTimes) {
  // Day 0 is 2000-01-01, and earlier days are negative.
  EXPECT_EQ(format_pg_date(0), "2000-01-01");
  EXPECT_EQ(format_pg_date(-730119), "0001-01-01");
  // There is no year 0: the day before 0001-01-01 belongs to 1 BC. The era is written after the
  // date and the year stays positive.
  EXPECT_EQ(format_pg_date(-730120), "0001-12-31 BC");
  // The same day as the BC timestamp rows of the table: -746117 days plus 12 hours is -64464465600
  // seconds.
  EXPECT_EQ(format_pg_date(-746117), "0044-03-15 BC");
  // The largest 32-bit value is reserved for infinity and is not a day. The table has the value
  // just below it, which is a real date in the year 5881610.
  EXPECT_EQ(format_pg_date(2147483647), "infinity");
  // Leap days, across eras.
  EXPECT_EQ(format_pg_date(59), "2000-02-29");
  // 1900-01-01 is day -36524. Adding 59 days gives 1 March, because 1900, divisible by 100 but not
  // by 400, has no 29 February.
  EXPECT_EQ(format_pg_date(-36465), "1900-03-01");
  EXPECT_EQ(format_pg_time(0), "00:00:00");
  // The last microsecond of a day, where all six decimals are needed.
  EXPECT_EQ(format_pg_time(86399999999), "23:59:59.999999");
  // Hours do not wrap at 24, which intervals rely on. The fraction of 10 microseconds is 000010
  // before its trailing zero is removed, and the leading zeros must stay.
  EXPECT_EQ(format_pg_time(3600000000LL * 100 + 10), "100:00:00.00001");
}

TEST(DecodeHelpers, ReadI64AndMacaddr) {
  EXPECT_EQ(read_i64_be(be64(-2)).value(), -2);
  // Four bytes are refused and not widened, so a payload of the wrong width cannot pass as a small
  // number.
  EXPECT_EQ(read_i64_be(be32(1)).error(), "invalid 8-byte PostgreSQL integer payload");
  EXPECT_EQ(decode_pg_macaddr(hex("0102030405ff"), 6).value(), "01:02:03:04:05:ff");
  // The second argument is the length the type requires. The same six bytes that pass as a macaddr
  // fail when eight are expected.
  EXPECT_EQ(decode_pg_macaddr(hex("0102030405ff"), 8).error(),
            "invalid PostgreSQL MACADDR payload length");
}

TEST(DecodeHelpers, ArrayTextFormatting) {
  const std::vector<std::optional<std::string>> flat = {"a b", std::nullopt, "", "x"};
  // A missing element is the bare word NULL, while an empty string is quoted so that it can be
  // told from nothing at all. The space in the first element forces quotes, and x needs none.
  EXPECT_EQ(format_pg_text_array(flat), "{\"a b\",NULL,\"\",x}");
  EXPECT_EQ(format_pg_text_array({}), "{}");
  const std::vector<std::optional<std::string>> six = {"1", "2", "3", "4", "5", "6"};
  const std::int32_t d23[] = {2, 3};
  // The items lie in one flat list with the last dimension running fastest, so {2, 3} cuts six
  // items into two rows of three. The product of the dimensions has to equal the number of items.
  EXPECT_EQ(format_nd_array(d23, six), "{{1,2,3},{4,5,6}}");
  const std::int32_t d32[] = {3, 2};
  // The same items with the dimensions swapped. Only the braces move; the order of the items does
  // not change.
  EXPECT_EQ(format_nd_array(d32, six), "{{1,2},{3,4},{5,6}}");
  const std::int32_t d1[] = {6};
  // With one dimension there is no nesting, and the result has the same form as that of
  // format_pg_text_array.
  EXPECT_EQ(format_nd_array(d1, six), "{1,2,3,4,5,6}");
}

TEST(DecodeHelpers, ExtractErrorNamesColumnAndType) {
  // The column index is printed as given, without adding one, and appears twice in the message.
  // The type is shown by its name, and the decoder's own text is put at the end unchanged.
  const TwError e = pg_cell_error(2, *builtin(1700), "invalid PostgreSQL NUMERIC sign bits");
  EXPECT_EQ(e.code, ErrorCode::Internal);
  EXPECT_EQ(e.message,
            "failed to decode postgres column #2 (numeric): error deserializing column 2: invalid "
            "PostgreSQL NUMERIC sign bits");
}

}  // namespace
}  // namespace tw::postgres
