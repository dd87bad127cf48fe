/*
 * Turns one binary PostgreSQL value into a cell. decode_pg_value strips domains, picks a rule by
 * type OID and then by type kind, and either points the cell at the payload bytes or builds text
 * in the caller's scratch string. The formatters append to that string and report malformed input
 * as a message, so a length check comes before the big-endian reads it protects. Arrays recurse:
 * format_array decodes its elements through decode_pg_value, and NdWriter places the braces.
 * extract_pg_cell sits on top, handling SQL NULL and wrapping failure messages into an error that
 * names the column.
 */
#include "cell_decode.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>

#include "tw/core/unicode.hpp"

namespace tw::postgres {
namespace {

using Payload = std::span<const std::uint8_t>;
using wire::PgType;
using wire::TypeKind;

// Built-in type OIDs with a decoding rule.
enum : std::uint32_t {
  kBool = 16,
  kBytea = 17,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kTid = 27,
  kXid = 28,
  kCid = 29,
  kJson = 114,
  kXml = 142,
  kCidr = 650,
  kFloat4 = 700,
  kFloat8 = 701,
  kUnknown = 705,
  kMacaddr8 = 774,
  kMoney = 790,
  kMacaddr = 829,
  kInet = 869,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kInterval = 1186,
  kTimetz = 1266,
  kBit = 1560,
  kVarbit = 1562,
  kNumeric = 1700,
  kUuid = 2950,
  kPgLsn = 3220,
  kJsonb = 3802,
};

constexpr std::string_view kBadSize = "invalid buffer size";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
// 2000-01-01 counted from 1970-01-01.
constexpr std::int64_t kPgEpochDays = 10'957;

std::unexpected<DecodeFailure> failure(std::string_view message) {
  return std::unexpected(DecodeFailure(message));
}

// Assembles the value byte by byte, so neither host byte order nor alignment of p matters. The
// caller must have checked that two bytes are readable; the wider readers below work under the
// same condition.
std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) {
  // Widening before the shift matters: a plain byte promotes to int, and shifting 0x80 or more by
  // 24 would run into the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint64_t be64(const std::uint8_t* p) {
  return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

void append_uint(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion fits and its error code needs no
  // test.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// At least `width` digits, zero-padded.
void append_padded(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto len = static_cast<int>(r.ptr - buf);
  // A value wider than the field is written whole: with width 4, 44 gives "0044" and 12024 gives
  // "12024".
  if (len < width) out.append(static_cast<std::size_t>(width - len), '0');
  out.append(buf, r.ptr);
}

void append_two(std::string& out, std::uint32_t v) {
  if (v < 100) {
    const char d[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    out.append(d, 2);
  } else {
    append_uint(out, v);
  }
}

// Quotient rounded towards minus infinity, where plain division truncates towards zero: -1 /
// 1'000'000 is 0 with remainder -1, so the result becomes -1. Requires b > 0, because just the
// sign of the remainder is tested.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b < 0) --q;
  return q;
}
// Partner of floor_div: for b > 0 the result lies in 0..b-1 and a equals floor_div(a, b) * b +
// floor_mod(a, b). For example -1 modulo 1'000'000 gives 999'999.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  if (r < 0) r += b;
  return r;
}

// The year counts astronomically, so 0 means 1 BC and -43 means 44 BC; append_date converts it for
// display. Months and days start at 1.
struct CivilDate {
  std::int64_t year;
  std::uint32_t month;
  std::uint32_t day;
};

// Proleptic Gregorian date of a day count since 1970-01-01, on 400-year eras.
CivilDate civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of its
  // year, and the formulas below need no leap-year case. Day 0 of 1970 becomes 719'468, which is
  // era 4, doe 135'080, yoe 369, doy 306, mp 10, and so 1970-01-01.
  z += 719'468;
  // An era is 400 years, or 146'097 days. The correction for negative z makes the truncating
  // division round down, which keeps doe in 0..146'096: z = -1 gives era -1 and doe 146'096.
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146'097);
  // Takes out the leap days accumulated so far, so that dividing by 365 gives the year of the era,
  // 0 to 399.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March, 0 to 11. Five months in a row from March span 153 days, hence
  // the linear formula here and its inverse in the next line.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the following calendar
  // year.
  return {y + (m <= 2 ? 1 : 0), m, d};
}

// "YYYY-MM-DD" of the year or of 1 - year when it is not positive; true when BC.
bool append_date(std::string& out, std::int64_t days_since_2000) {
  // The sum cannot overflow: the argument is either a widened 32-bit day count or a 64-bit
  // microsecond count already divided by a day.
  const CivilDate c = civil_from_days(days_since_2000 + kPgEpochDays);
  // There is no year 0 in the output: year 0 prints as 0001 and -43 as 0044. The era mark is
  // returned rather than written because a timestamp still has its time to add before " BC".
  const bool bc = c.year <= 0;
  append_padded(out, static_cast<std::uint64_t>(bc ? 1 - c.year : c.year), 4);
  out.push_back('-');
  append_two(out, c.month);
  out.push_back('-');
  append_two(out, c.day);
  return bc;
}

// Hours (not reduced), minutes, seconds and a fraction without trailing zeros, of a
// non-negative microsecond count.
void append_time_magnitude(std::string& out, std::uint64_t micros) {
  // For example 29'109'500'000 splits into 29'109 seconds and a fraction of 500'000, which gives
  // "08:05:09.5".
  const std::uint64_t s = micros / 1'000'000;
  const auto f = static_cast<std::uint32_t>(micros % 1'000'000);
  append_padded(out, s / 3600, 2);
  out.push_back(':');
  append_two(out, static_cast<std::uint32_t>((s % 3600) / 60));
  out.push_back(':');
  append_two(out, static_cast<std::uint32_t>(s % 60));
  if (f != 0) {
    char d[6];
    std::uint32_t v = f;
    // Filled from the right so that leading zeros survive: 5'000 microseconds become the digits
    // "005000", later cut to "005".
    for (int i = 5; i >= 0; --i) {
      d[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    // The fraction is not zero here, so some digit other than '0' stops the trimming before len
    // reaches 0.
    int len = 6;
    while (d[len - 1] == '0') --len;
    out.push_back('.');
    out.append(d, static_cast<std::size_t>(len));
  }
}

void append_time(std::string& out, std::int64_t micros) {
  if (micros >= 0) {
    append_time_magnitude(out, static_cast<std::uint64_t>(micros));
    return;
  }
  // Not a time of day; written without failing, hours counted down from midnight.
  const std::int64_t s = floor_div(micros, kMicrosPerSecond);
  // The floored split keeps the fraction, minutes and seconds non-negative and leaves the sign on
  // the hour alone. For -1 microsecond: s = -1, f = 999'999, h = -1, rest = 3599, written as
  // "-1:59:59.999999".
  const std::int64_t f = floor_mod(micros, kMicrosPerSecond);
  const std::int64_t h = floor_div(s, 3600);
  const std::int64_t rest = s - h * 3600;
  append_int(out, h);
  out.push_back(':');
  append_two(out, static_cast<std::uint32_t>(rest / 60));
  out.push_back(':');
  append_two(out, static_cast<std::uint32_t>(rest % 60));
  if (f != 0) {
    std::string frac;
    // Padding to six digits has to come before the trimming, otherwise 5'000 would read as .5
    // instead of .005.
    append_padded(frac, static_cast<std::uint64_t>(f), 6);
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
  }
}

void append_timestamp(std::string& out, std::int64_t t, bool with_zone) {
  // The two extreme 64-bit values stand for the infinities and must be caught before the count is
  // split into a date and a time.
  if (t == std::numeric_limits<std::int64_t>::min()) {
    out.append("-infinity");
    return;
  }
  if (t == std::numeric_limits<std::int64_t>::max()) {
    out.append("infinity");
    return;
  }
  // Flooring gives moments before 2000 a non-negative time of day: t = -1 is day -1 and
  // 86'399'999'999 microseconds, that is 1999-12-31 23:59:59.999999.
  const std::int64_t days = floor_div(t, kMicrosPerDay);
  const std::int64_t micros = floor_mod(t, kMicrosPerDay);
  const bool bc = append_date(out, days);
  out.push_back(' ');
  append_time_magnitude(out, static_cast<std::uint64_t>(micros));
  // No offset is applied to the digits; the zone flag adds just the suffix. The era follows it, as
  // in "0044-03-15 12:00:00Z BC".
  if (with_zone) out.push_back('Z');
  if (bc) out.append(" BC");
}

void append_plural(std::string& out, std::int64_t n, std::string_view unit) {
  // The separator depends on out being empty at the start, so out must hold nothing but the
  // interval being built.
  if (!out.empty()) out.push_back(' ');
  append_int(out, n);
  out.push_back(' ');
  out.append(unit);
  if (n != 1 && n != -1) out.push_back('s');
}

DecodeResult<void> format_interval(Payload p, std::string& out) {
  if (p.size() != 16) return failure("invalid PostgreSQL INTERVAL payload length");
  // The payload carries microseconds, days and months in this order, while the text runs from the
  // largest unit to the smallest.
  const auto micros = static_cast<std::int64_t>(be64(p.data()));
  const auto days = static_cast<std::int32_t>(be32(p.data() + 8));
  const auto months = static_cast<std::int32_t>(be32(p.data() + 12));
  // Truncating division gives both parts the sign of the total: -14 months become -1 and -2,
  // written "-1 year -2 mons".
  const std::int32_t years = months / 12;
  const std::int32_t mons = months % 12;
  if (years != 0) append_plural(out, years, "year");
  if (mons != 0) append_plural(out, mons, "mon");
  if (days != 0) append_plural(out, days, "day");
  // An interval with all parts zero still needs a text, so the time is written when nothing else
  // was: "00:00:00".
  if (micros != 0 || out.empty()) {
    if (!out.empty()) out.push_back(' ');
    if (micros < 0) {
      out.push_back('-');
      // Negating in unsigned arithmetic is defined for the smallest 64-bit value too, whose
      // magnitude does not fit a signed integer.
      append_time_magnitude(out, 0 - static_cast<std::uint64_t>(micros));
    } else {
      append_time_magnitude(out, static_cast<std::uint64_t>(micros));
    }
  }
  return {};
}

DecodeResult<void> format_timetz(Payload p, std::string& out) {
  if (p.size() != 12) return failure("invalid PostgreSQL TIMETZ payload length");
  append_time(out, static_cast<std::int64_t>(be64(p.data())));
  const auto zone = static_cast<std::int32_t>(be32(p.data() + 8));
  // The wire offset counts seconds west of UTC, so its sign is turned round for display: -7200
  // gives "+02:00" and 18000 gives "-05:00".
  out.push_back(zone > 0 ? '-' : '+');
  // Widened before the minus sign, since the smallest 32-bit value has no positive counterpart in
  // 32 bits.
  const std::int64_t a = zone < 0 ? -static_cast<std::int64_t>(zone) : zone;
  append_padded(out, static_cast<std::uint64_t>(a / 3600), 2);
  out.push_back(':');
  append_two(out, static_cast<std::uint32_t>((a % 3600) / 60));
  // Seconds appear just for offsets that are not whole minutes: -1172 gives "+00:19:32".
  if (a % 60 != 0) {
    out.push_back(':');
    append_two(out, static_cast<std::uint32_t>(a % 60));
  }
  return {};
}

// Digits are base-10000 groups, and group i is worth digit * 10000^(weight - i). The groups 1,
// 2345, 6780 with weight 1 and dscale 3 give "1", "2345", a point and "6780" cut to three places:
// 12345.678.
DecodeResult<void> format_numeric(Payload p, std::string& out) {
  if (p.size() < 8) return failure("truncated PostgreSQL NUMERIC header");
  const std::uint16_t ndigits = be16(p.data());
  const auto weight = static_cast<std::int16_t>(be16(p.data() + 2));
  const std::uint16_t sign = be16(p.data() + 4);
  const std::uint16_t dscale = be16(p.data() + 6);
  // The special values return here, before the length and digit checks, which concern finite
  // numbers.
  switch (sign) {
    case 0x0000:
    case 0x4000:
      break;
    case 0xC000:
      out.append("NaN");
      return {};
    case 0xD000:
      out.append("Infinity");
      return {};
    case 0xF000:
      out.append("-Infinity");
      return {};
    default:
      return failure("invalid PostgreSQL NUMERIC sign bits");
  }
  if (p.size() != 8 + 2 * std::size_t{ndigits}) {
    return failure("invalid PostgreSQL NUMERIC payload length");
  }
  const std::uint8_t* digits = p.data() + 8;
  for (std::size_t i = 0; i < ndigits; ++i) {
    // The whole digit list is checked before any output. append4 relies on it, as a group above
    // 9999 would yield a character beyond '9'.
    if (be16(digits + 2 * i) > 9999) return failure("invalid base-10000 PostgreSQL NUMERIC digit");
  }
  auto digit = [&](std::int64_t i) -> std::uint32_t {
    // Groups past the stored ones read as zero. The single group 5 with weight 1 therefore prints
    // "5" and "0000", that is 50000.
    return i >= 0 && i < ndigits ? be16(digits + 2 * i) : 0;
  };
  auto append4 = [&](std::uint32_t d) {
    const char c[4] = {static_cast<char>('0' + d / 1000), static_cast<char>('0' + d / 100 % 10),
                       static_cast<char>('0' + d / 10 % 10), static_cast<char>('0' + d % 10)};
    out.append(c, 4);
  };
  if (sign == 0x4000) out.push_back('-');
  if (ndigits == 0 || weight < 0) {
    out.push_back('0');
  } else {
    // The leading group is written without padding; the groups after it need all four digits to
    // keep their place value.
    append_uint(out, digit(0));
    for (std::int64_t i = 1; i <= weight; ++i) append4(digit(i));
  }
  if (dscale > 0) {
    out.push_back('.');
    const std::size_t begin = out.size();
    const std::size_t end = begin + dscale;
    if (weight < -1) {
      // With weight below -1, whole zero groups stand between the point and the first stored
      // digit. The group 1200 with weight -3 and dscale 10 takes two of them, giving 0.0000000012.
      // The second bound stops at the groups dscale can show.
      const std::int64_t groups = std::min<std::int64_t>(-weight - 1, dscale / 4 + 1);
      for (std::int64_t g = 0; g < groups && out.size() < end; ++g) out.append("0000");
    }
    // The fraction starts at the first group below the point: index weight + 1, or 0 when there is
    // no integer part.
    for (std::int64_t i = weight < 0 ? 0 : weight + 1; i < ndigits && out.size() < end; ++i) {
      append4(digit(i));
    }
    // Brings the fraction to exactly dscale digits, cutting without rounding or filling with
    // zeros: 1.5 is "1.50" at scale 2 and "1.500000" at scale 6, from the same group 5000.
    out.resize(end, '0');
  }
  return {};
}

DecodeResult<void> format_money(Payload p, std::string& out) {
  auto v = read_i64_be(p);
  if (!v) return std::unexpected(v.error());
  std::uint64_t m = static_cast<std::uint64_t>(*v);
  if (*v < 0) {
    // Writing the sign apart from the digits keeps it on amounts below one unit: -5 gives "-0.05",
    // where a signed division would yield a plain 0.
    out.push_back('-');
    m = 0 - m;
  }
  append_uint(out, m / 100);
  out.push_back('.');
  append_two(out, static_cast<std::uint32_t>(m % 100));
  return {};
}

void append_ipv4(std::string& out, const std::uint8_t* a) {
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back('.');
    append_uint(out, a[i]);
  }
}

// RFC 5952: lower case, no leading zeros, the first longest run of two or more zero groups as
// "::", IPv4-mapped addresses as ::ffff:a.b.c.d.
void append_ipv6(std::string& out, const std::uint8_t* a) {
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = be16(a + 2 * i);
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF) {
    out.append("::ffff:");
    append_ipv4(out, a + 12);
    return;
  }
  int best = -1;
  // Starting at 1 means that a lone zero group does not qualify and is printed as 0.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of several equally long runs: 2001:db8:0:0:1:0:0:1
    // becomes 2001:db8::1:0:0:1.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8;) {
    if (i == best) {
      out.append("::");
      i += best_len;
      continue;
    }
    // "::" already separates the group that follows it. Without a run, best + best_len is -1 + 1 =
    // 0, so the second test then repeats the first and suppresses nothing more.
    if (i != 0 && i != best + best_len) out.push_back(':');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, g[i], 16);
    out.append(buf, r.ptr);
    ++i;
  }
}

DecodeResult<void> format_inet(Payload p, std::string& out) {
  if (p.size() < 4) return failure("truncated PostgreSQL INET header");
  // The four header bytes are the address family, the prefix length, the cidr flag and the number
  // of address bytes.
  const std::uint8_t family = p[0];
  const std::uint8_t bits = p[1];
  const std::uint8_t is_cidr = p[2];
  const std::uint8_t n = p[3];
  if (p.size() < 4 + std::size_t{n}) return failure("truncated PostgreSQL INET address bytes");
  unsigned full = 0;
  if (family == 2 && n == 4) {
    append_ipv4(out, p.data() + 4);
    full = 32;
  } else if (family == 3 && n == 16) {
    append_ipv6(out, p.data() + 4);
    full = 128;
  } else {
    return failure("unsupported PostgreSQL INET address family");
  }
  if (is_cidr != 0 || bits != full) {
    out.push_back('/');
    append_uint(out, bits);
  }
  return {};
}

DecodeResult<void> format_bits(Payload p, std::string& out) {
  if (p.size() < 4) return failure("invalid PostgreSQL BIT/VARBIT payload length");
  const auto n = static_cast<std::int32_t>(be32(p.data()));
  if (n < 0) return failure("negative PostgreSQL BIT/VARBIT length");
  const std::uint64_t count = static_cast<std::uint64_t>(n);
  // Computed in 64 bits, so adding 7 cannot overflow. 10 bits need exactly 2 bytes, and the match
  // also ties the reservation below to the size of the payload.
  if (p.size() - 4 != (count + 7) / 8) return failure("truncated PostgreSQL BIT/VARBIT payload");
  out.reserve(out.size() + count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Bits run from the most significant end of a byte: 3 bits of 0xA0 give "101".
    out.push_back((p[4 + i / 8] >> (7 - i % 8)) & 1 ? '1' : '0');
  }
  return {};
}

void append_hex_upper(std::string& out, std::uint32_t v) {
  char buf[8];
  int n = 0;
  // Digits come out lowest first and are reversed afterwards. The loop body runs at least once, so
  // zero gives "0" instead of an empty text.
  do {
    buf[n++] = kHexUpper[v & 15];
    v >>= 4;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

DecodeResult<void> format_lsn(Payload p, std::string& out) {
  if (p.size() != 8) return failure("invalid PostgreSQL PG_LSN payload length");
  // The halves are written without padding, so high 1 and low 0xABC give "1/ABC".
  append_hex_upper(out, be32(p.data()));
  out.push_back('/');
  append_hex_upper(out, be32(p.data() + 4));
  return {};
}

// Reads 16 bytes without looking at the size; the caller checks the length first.
void append_uuid(std::string& out, Payload p) {
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexLower[p[i] >> 4]);
    out.push_back(kHexLower[p[i] & 15]);
  }
}

std::string_view as_chars(Payload p) {
  return {reinterpret_cast<const char*>(p.data()), p.size()};
}

// Text when valid UTF-8, else the bytes as a binary cell.
void text_or_binary(Payload p, CellView& out) {
  const std::string_view s = as_chars(p);
  if (!unicode::find_utf8_fault(s)) {
    out.kind = CellKind::Text;
    out.text = s;
  } else {
    out.kind = CellKind::Binary;
    out.bytes = p;
  }
}

void binary(Payload p, CellView& out) {
  out.kind = CellKind::Binary;
  out.bytes = p;
}

DecodeResult<void> json_text(Payload p, CellView& out) {
  const std::string_view s = as_chars(p);
  // Unlike text_or_binary, a bad byte sequence fails the cell here instead of falling back to
  // binary.
  if (auto fault = unicode::find_utf8_fault(s)) return std::unexpected(fault->to_string());
  out.kind = CellKind::Json;
  out.text = s;
  return {};
}

// Reads a text kind formatted into `scratch`.
DecodeResult<void> formatted(CellKind kind, std::string& scratch, CellView& out,
                             DecodeResult<void> r) {
  // Callers pass the formatter call itself as the last argument, so scratch is already filled on
  // entry. It arrives by reference, so that holds in whatever order the arguments are evaluated.
  // On failure the kind and text of out stay untouched.
  if (!r) return r;
  out.kind = kind;
  out.text = scratch;
  return {};
}

bool is_citext(const PgType& t) {
  // citext comes from an extension and has no fixed OID, so the name is what identifies it.
  return unicode::iequals_ascii(t.name, "citext");
}

// ---- arrays ----

constexpr std::size_t kMaxDims = 6;

bool needs_quotes(std::string_view s) {
  // Unquoted, an empty element would vanish between the commas, and the word null in any letter
  // case would read as a missing value.
  if (s.empty() || unicode::iequals_ascii(s, "null")) return true;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == ',' || c == '\\' || c == '{' || c == '}' || c == ' ' ||
          (c >= 0x09 && c <= 0x0D)) {
        return true;
      }
      ++i;
      continue;
    }
    // The initial 1 keeps the scan moving if decode leaves len alone. White space beyond ASCII
    // also forces quotes.
    std::size_t len = 1;
    auto cp = unicode::decode(s, i, len);
    if (cp && unicode::is_white_space(*cp)) return true;
    i += len;
  }
  return false;
}

void append_element(std::string& out, const std::optional<std::string_view>& text) {
  if (!text) {
    out.append("NULL");
    return;
  }
  if (!needs_quotes(*text)) {
    out.append(*text);
    return;
  }
  out.push_back('"');
  for (char c : *text) {
    // Both characters also make needs_quotes return true, so the unquoted path above has nothing
    // to escape. The element a"b is written as "a\"b".
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Writes elements in row-major order with the braces and commas of their dimensions.
class NdWriter {
 public:
  // The constructor writes the opening braces, element must then be called once per element in
  // order, and finish closes the text. The string must outlive the writer, which keeps a reference
  // to it.
  NdWriter(std::string& out, std::span<const std::int32_t> dims) : out_(out) {
    // blocks_[j]: elements in one sub-array at level j, innermost last.
    std::uint64_t block = 1;
    blocks_.resize(dims.size());
    for (std::size_t j = dims.size(); j-- > 0;) {
      // For dims {2,3} this leaves blocks_ as {6,3}. A length that is not positive counts as 1,
      // which keeps a zero out of the modulo in element.
      block *= static_cast<std::uint64_t>(dims[j] > 0 ? dims[j] : 1);
      blocks_[j] = block;
    }
    out_.append(blocks_.empty() ? 1 : blocks_.size(), '{');
  }

  void element(const std::optional<std::string_view>& text) {
    if (index_ > 0) {
      std::size_t closed = 0;
      // Walks from the innermost level outwards while a sub-array ends at this index. With dims
      // {2,2} the blocks are {4,2}: before element 2 one level closes, writing "},{", and the
      // result is {{1,2},{3,4}}. Index 0 is excluded above because it is divisible by any block
      // size.
      for (std::size_t j = blocks_.size(); j-- > 0 && index_ % blocks_[j] == 0;) ++closed;
      out_.append(closed, '}');
      out_.push_back(',');
      out_.append(closed, '{');
    }
    append_element(out_, text);
    ++index_;
  }

  void finish() { out_.append(blocks_.empty() ? 1 : blocks_.size(), '}'); }

 private:
  std::string& out_;
  std::vector<std::uint64_t> blocks_;
  std::uint64_t index_ = 0;
};

// Cursor over the array payload. pos must not pass p.size(), or the unsigned subtraction in the
// length check would wrap; format_array keeps to this by testing an element's length before
// advancing.
struct ArrayReader {
  Payload p;
  std::size_t pos = 0;

  DecodeResult<std::int32_t> i32() {
    if (p.size() - pos < 4) return failure("unexpected end of array data");
    const auto v = static_cast<std::int32_t>(be32(p.data() + pos));
    pos += 4;
    return v;
  }
};

void append_element_text(std::string& out, const CellView& v) {
  if (v.kind == CellKind::Binary) {
    // The backslash makes append_element quote the text and double it, so the bytes 01 ff end up
    // in the array as "\\x01ff".
    out.append("\\x");
    for (std::uint8_t b : v.bytes) {
      out.push_back(kHexLower[b >> 4]);
      out.push_back(kHexLower[b & 15]);
    }
    return;
  }
  v.append_display_text(out);
}

const PgType& unknown_element_type() {
  // Static storage keeps the returned reference valid after the call.
  static const PgType t{0, "unknown", "", TypeKind::Simple, nullptr};
  return t;
}

// Layout: dimension count, null flag and element OID, then a length and a lower bound per
// dimension, then the elements, each with a length prefix. Errors may leave partial text in out,
// which the callers do not hand on.
DecodeResult<void> format_array(const PgType& array_type, Payload p, std::string& out) {
  ArrayReader r{p};
  auto ndim = r.i32();
  if (!ndim) return std::unexpected(ndim.error());
  if (*ndim < 0) return failure("invalid dimension count");
  auto has_nulls = r.i32();
  if (!has_nulls) return std::unexpected(has_nulls.error());
  // This OID and the null flag are read just to move the cursor. The element type comes from
  // array_type, and nulls show in the element lengths.
  auto element_oid = r.i32();
  if (!element_oid) return std::unexpected(element_oid.error());
  std::vector<std::int32_t> dims;
  std::int32_t count = *ndim == 0 ? 0 : 1;
  for (std::int32_t d = 0; d < *ndim; ++d) {
    auto len = r.i32();
    if (!len) return std::unexpected(len.error());
    if (*len < 0) return failure("invalid dimension size");
    auto lower = r.i32();
    if (!lower) return std::unexpected(lower.error());
    // The running product stays within 32 bits or the array is refused, so count can safely drive
    // the element loop.
    if (__builtin_mul_overflow(count, *len, &count)) return failure("too many array elements");
    dims.push_back(*len);
  }
  // Runs after the whole dimension header has been read. A zero among the first six lengths is
  // reported ahead of an excess of dimensions.
  for (std::size_t d = 0; d < dims.size() && d < kMaxDims; ++d) {
    if (dims[d] == 0) return failure("invalid zero-length PostgreSQL array dimension");
  }
  if (dims.size() > kMaxDims) return failure("PostgreSQL array exceeds MAXDIM (6) dimensions");
  if (dims.empty()) {
    out.append("{}");
    return {};
  }

  const PgType& element = array_type.inner ? *array_type.inner : unknown_element_type();
  NdWriter writer(out, dims);
  // Must be separate from out: decode_pg_value passes its own scratch as out, and the nested
  // decode clears the scratch it is given, which would erase the array text built so far.
  std::string scratch;
  std::string text;
  for (std::int32_t i = 0; i < count; ++i) {
    auto len = r.i32();
    if (!len) return std::unexpected(len.error());
    // Length -1 marks NULL and has no bytes behind it; other negative lengths are errors.
    if (*len == -1) {
      writer.element(std::nullopt);
      continue;
    }
    // The sign test comes first because the cast would turn a negative length into a huge one.
    if (*len < 0 || p.size() - r.pos < static_cast<std::size_t>(*len)) {
      return failure("invalid value length");
    }
    CellView v;
    auto d = decode_pg_value(element, p.subspan(r.pos, static_cast<std::size_t>(*len)), scratch, v);
    if (!d) return d;
    r.pos += static_cast<std::size_t>(*len);
    text.clear();
    // The text is taken from the view before the next round, whose decode clears scratch.
    append_element_text(text, v);
    writer.element(std::string_view(text));
  }
  // Leftover bytes mean that the dimensions and the element data disagree, so the value is refused
  // rather than cut short.
  if (r.pos != p.size()) return failure("invalid message length: arrayvalue not drained");
  writer.finish();
  return {};
}

// Shared by both row forms, which need to offer just size() and raw(index).
template <class RowT>
Result<CellValue> extract_from(const RowT& row, std::size_t index, const PgType& type) {
  if (index >= row.size()) {
    return std::unexpected(pg_cell_error(index, type, "column index out of range"));
  }
  auto raw = row.raw(index);
  // SQL NULL ends here; the decoder takes values that are present, and an empty payload is such a
  // value.
  if (!raw) return CellValue::null();
  auto cell = UniversalPgCell::decode(type, *raw);
  if (!cell) return std::unexpected(pg_cell_error(index, type, cell.error()));
  return cell->take();
}

}  // namespace

// Fixed OIDs are tried first, then the type kind, and what remains becomes a binary cell.
DecodeResult<void> decode_pg_value(const PgType& declared, Payload p, std::string& scratch,
                                   CellView& out) {
  const PgType& type = declared.unwrap_domains();
  out = CellView{};
  // The formatters append, so text from an earlier value must go first. For the same reason p must
  // not point into scratch.
  scratch.clear();
  switch (type.oid) {
    case kBool:
      if (p.size() != 1) return failure(kBadSize);
      out.kind = CellKind::Bool;
      out.b = p[0] != 0;
      return {};
    case kBytea:
      binary(p, out);
      return {};
    case kInt2:
      if (p.size() != 2) return failure(kBadSize);
      out.kind = CellKind::Int64;
      // The cast to the signed type of the same width restores the sign before widening: 0xFFFF
      // becomes -1, not 65535.
      out.i = static_cast<std::int16_t>(be16(p.data()));
      return {};
    case kInt4:
      if (p.size() != 4) return failure(kBadSize);
      out.kind = CellKind::Int64;
      out.i = static_cast<std::int32_t>(be32(p.data()));
      return {};
    case kInt8:
      if (p.size() != 8) return failure(kBadSize);
      out.kind = CellKind::Int64;
      out.i = static_cast<std::int64_t>(be64(p.data()));
      return {};
    case kOid:
      if (p.size() != 4) return failure(kBadSize);
      out.kind = CellKind::Int64;
      // OIDs are unsigned, so there is no signed cast: 0xFFFFFFFF stays 4294967295.
      out.i = be32(p.data());
      return {};
    case kXid:
    case kCid:
      if (p.size() != 4) return failure("invalid PostgreSQL XID/CID payload length");
      out.kind = CellKind::Int64;
      out.i = be32(p.data());
      return {};
    case kTid:
      if (p.size() != 6) return failure("invalid PostgreSQL TID payload length");
      // Four bytes of block number and two of row position, as in "(0,1)".
      scratch.push_back('(');
      append_uint(scratch, be32(p.data()));
      scratch.push_back(',');
      append_uint(scratch, be16(p.data() + 4));
      scratch.push_back(')');
      return formatted(CellKind::Text, scratch, out, {});
    case kFloat4:
      if (p.size() != 4) return failure(kBadSize);
      out.kind = CellKind::Float64;
      // Widening is exact, so the nearest float to 0.1 shows up as about 0.100000001490116.
      out.f = static_cast<double>(std::bit_cast<float>(be32(p.data())));
      return {};
    case kFloat8:
      if (p.size() != 8) return failure(kBadSize);
      out.kind = CellKind::Float64;
      out.f = std::bit_cast<double>(be64(p.data()));
      return {};
    case kNumeric:
      return formatted(CellKind::Decimal, scratch, out, format_numeric(p, scratch));
    case kMoney:
      return formatted(CellKind::Text, scratch, out, format_money(p, scratch));
    case kJson:
      return json_text(p, out);
    case kJsonb:
      // The first byte is a format version and not part of the document; it is removed before the
      // rest is read as JSON text.
      if (p.empty() || p[0] != 1) return failure("unsupported PostgreSQL JSONB wire version");
      return json_text(p.subspan(1), out);
    case kUuid:
      if (p.size() != 16) return failure(kBadSize);
      append_uuid(scratch, p);
      return formatted(CellKind::Text, scratch, out, {});
    case kDate: {
      if (p.size() != 4) return failure("invalid 4-byte PostgreSQL integer payload");
      scratch = format_pg_date(static_cast<std::int32_t>(be32(p.data())));
      return formatted(CellKind::Timestamp, scratch, out, {});
    }
    case kTime: {
      auto t = read_i64_be(p);
      if (!t) return std::unexpected(t.error());
      append_time(scratch, *t);
      return formatted(CellKind::Timestamp, scratch, out, {});
    }
    case kTimetz:
      return formatted(CellKind::Timestamp, scratch, out, format_timetz(p, scratch));
    case kTimestamp:
    case kTimestamptz: {
      auto t = read_i64_be(p);
      if (!t) return std::unexpected(t.error());
      append_timestamp(scratch, *t, type.oid == kTimestamptz);
      return formatted(CellKind::Timestamp, scratch, out, {});
    }
    case kInterval:
      return formatted(CellKind::Text, scratch, out, format_interval(p, scratch));
    case kInet:
    case kCidr:
      return formatted(CellKind::Text, scratch, out, format_inet(p, scratch));
    case kMacaddr:
    case kMacaddr8: {
      auto m = decode_pg_macaddr(p, type.oid == kMacaddr ? 6 : 8);
      if (!m) return std::unexpected(m.error());
      scratch = std::move(*m);
      return formatted(CellKind::Text, scratch, out, {});
    }
    case kBit:
    case kVarbit:
      return formatted(CellKind::Text, scratch, out, format_bits(p, scratch));
    case kPgLsn:
      return formatted(CellKind::Text, scratch, out, format_lsn(p, scratch));
    case kName:
    case kText:
    case kXml:
    case kUnknown:
    case kBpchar:
    case kVarchar:
      text_or_binary(p, out);
      return {};
    default:
      break;
  }
  // Array and enum types created by users get their OIDs from the server, so they can be
  // recognised by kind but not by a constant.
  if (type.kind == TypeKind::Array) {
    return formatted(CellKind::Text, scratch, out, format_array(type, p, scratch));
  }
  if (type.kind == TypeKind::Enum || is_citext(type)) {
    text_or_binary(p, out);
    return {};
  }
  binary(p, out);
  return {};
}

DecodeResult<UniversalPgCell> UniversalPgCell::decode(const PgType& type, Payload payload) {
  std::string scratch;
  CellView v;
  if (auto d = decode_pg_value(type, payload, scratch, v); !d) return std::unexpected(d.error());
  UniversalPgCell cell;
  // The conversion has to happen here, while the local scratch that may hold the text still
  // exists.
  cell.value_ = v.to_value();
  return cell;
}

TwError pg_cell_error(std::size_t index, const PgType& type, std::string_view message) {
  std::string text = "failed to decode postgres column #";
  text += std::to_string(index);
  text += " (";
  text += type.name;
  text += "): error deserializing column ";
  text += std::to_string(index);
  text += ": ";
  text += message;
  return TwError(ErrorCode::Internal, std::move(text));
}

Result<CellValue> extract_pg_cell(const wire::DataRowView& row, std::size_t index,
                                  const PgType& type) {
  return extract_from(row, index, type);
}

Result<CellValue> extract_pg_cell(const wire::Row& row, std::size_t index, const PgType& type) {
  return extract_from(row, index, type);
}

ColumnType map_pg_type(const PgType& declared) {
  const PgType& type = declared.unwrap_domains();
  switch (type.oid) {
    case kBool:
      return ColumnType::Bool;
    case kBytea:
      return ColumnType::Binary;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return ColumnType::Int64;
    case kFloat4:
    case kFloat8:
      return ColumnType::Float64;
    case kNumeric:
      return ColumnType::Decimal;
    case kJson:
    case kJsonb:
      return ColumnType::Json;
    case kDate:
    case kTime:
    case kTimestamp:
    case kTimestamptz:
    case kTimetz:
      return ColumnType::Timestamp;
    // Takes in money, uuid, interval, inet and arrays, for which decode_pg_value also produces
    // text cells.
    default:
      return ColumnType::Text;
  }
}

DecodeResult<std::int64_t> read_i64_be(Payload payload) {
  if (payload.size() != 8) return failure("invalid 8-byte PostgreSQL integer payload");
  return static_cast<std::int64_t>(be64(payload.data()));
}

std::string format_pg_date(std::int32_t days) {
  // As with timestamps, the extreme values stand for the infinities and are not day counts.
  if (days == std::numeric_limits<std::int32_t>::min()) return "-infinity";
  if (days == std::numeric_limits<std::int32_t>::max()) return "infinity";
  std::string out;
  // No time follows, so the era goes straight after the date. 8767 days give 2024-01-02.
  if (append_date(out, days)) out.append(" BC");
  return out;
}

std::string format_pg_time(std::int64_t micros) {
  std::string out;
  append_time(out, micros);
  return out;
}

DecodeResult<std::string> decode_pg_macaddr(Payload payload, std::size_t expected_len) {
  if (payload.size() != expected_len) return failure("invalid PostgreSQL MACADDR payload length");
  std::string out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (i) out.push_back(':');
    out.push_back(kHexLower[payload[i] >> 4]);
    out.push_back(kHexLower[payload[i] & 15]);
  }
  return out;
}

DecodeResult<std::string> decode_pg_nd_array(const PgType& array_type, Payload payload) {
  std::string out;
  // Domains are removed here because format_array reads the element type directly from the type it
  // is given.
  if (auto r = format_array(array_type.unwrap_domains(), payload, out); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

std::string format_pg_text_array(std::span<const std::optional<std::string>> elements) {
  const std::int32_t dims[] = {static_cast<std::int32_t>(elements.size())};
  if (elements.empty()) return "{}";
  return format_nd_array(dims, elements);
}

std::string format_nd_array(std::span<const std::int32_t> dims,
                            std::span<const std::optional<std::string>> elements) {
  if (dims.empty() || elements.empty()) return "{}";
  std::uint64_t product = 1;
  for (std::int32_t d : dims) {
    // A length that is not positive makes the product 0, which cannot match the non-empty element
    // list and leads to the flat form below.
    product *= static_cast<std::uint64_t>(d > 0 ? d : 0);
    // Stopping as soon as the product exceeds the element count keeps it from growing until it
    // wraps.
    if (product > elements.size()) break;
  }
  // Dimensions that do not account for the elements give one flat list rather than a text
  // with unbalanced braces.
  const std::int32_t flat[] = {static_cast<std::int32_t>(elements.size())};
  // With dims {2,3} and five elements the product 6 differs from 5, so one list of five is
  // written. flat lives at function scope because dims may now view it while the writer is built.
  if (product != elements.size()) dims = flat;
  std::string out;
  NdWriter writer(out, dims);
  for (const auto& e : elements) {
    if (e) {
      writer.element(std::string_view(*e));
    } else {
      writer.element(std::nullopt);
    }
  }
  writer.finish();
  return out;
}

}  // namespace tw::postgres
