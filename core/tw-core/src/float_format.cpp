#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "float_format.hpp"
#include "tw/core/json.hpp"

namespace tw::json {

ShortestDigits shortest_digits(double v) noexcept {
  ShortestDigits d;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (p < end && *p == '-') {
    d.negative = true;
    ++p;
  }
  // d[.ddd]e[+-]xx
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.count++] = *p;
    ++p;
  }
  if (p < end) ++p;  // 'e'
  bool neg_exp = false;
  if (p < end && (*p == '+' || *p == '-')) {
    neg_exp = *p == '-';
    ++p;
  }
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  d.exponent = neg_exp ? -e : e;
  // to_chars never emits trailing zeros in the shortest form except for zero itself.
  return d;
}

namespace {

// digits d1..dn with value d1.d2...dn x 10^e, written positionally.
void append_positional(std::string& out, const ShortestDigits& d, bool point_zero) {
  const int n = d.count;
  const int e = d.exponent;
  if (e >= n - 1) {
    out.append(d.digits, n);
    out.append(static_cast<std::size_t>(e - (n - 1)), '0');
    if (point_zero) out += ".0";
  } else if (e >= 0) {
    out.append(d.digits, e + 1);
    out += '.';
    out.append(d.digits + e + 1, n - e - 1);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out.append(d.digits, n);
  }
}

}  // namespace

void append_float_with_exponent_style(std::string& out, double v, bool plus_sign) {
  ShortestDigits d = shortest_digits(v);
  if (d.negative) out += '-';
  if (d.exponent >= -5 && d.exponent <= 15) {
    append_positional(out, d, true);
    return;
  }
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, d.count - 1);
  }
  out += 'e';
  if (d.exponent < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, d.exponent < 0 ? -d.exponent : d.exponent);
  out.append(buf, r.ptr);
}

namespace {

// Integral values below 10^15 print as their integer digits: no shortest-digits search needed.
bool append_small_integral(std::string& out, double v, bool point_zero) {
  if (!(v > -1e15 && v < 1e15) || v != static_cast<double>(static_cast<std::int64_t>(v)) ||
      v == 0.0) {
    return false;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
  out.append(buf, r.ptr);
  if (point_zero) out += ".0";
  return true;
}

// Values with at most nine decimals: the first k for which round(|v| * 10^k) / 10^k gives v back
// is the shortest text. Below 2^52 the scaled value is exact to a quarter, so the rounding picks
// the only candidate that can read back; the division is correctly rounded, so the check is exact.
bool append_short_fraction(std::string& out, double v) {
  static constexpr double kPow10[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  const double a = v < 0 ? -v : v;
  if (!(a > 0.0)) return false;
  for (int k = 1; k <= 9; ++k) {
    const double scale = kPow10[k - 1];
    const double t = a * scale;
    if (!(t < 4503599627370496.0)) return false;  // 2^52
    const double m = std::nearbyint(t);
    if (m / scale != a) continue;
    auto digits = static_cast<std::uint64_t>(m);
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, digits);
    std::size_t n = static_cast<std::size_t>(r.ptr - buf);
    if (v < 0) out += '-';
    if (n <= static_cast<std::size_t>(k)) {
      out += "0.";
      out.append(static_cast<std::size_t>(k) - n, '0');
      out.append(buf, n);
    } else {
      out.append(buf, n - static_cast<std::size_t>(k));
      out += '.';
      out.append(buf + n - static_cast<std::size_t>(k), static_cast<std::size_t>(k));
    }
    return true;
  }
  return false;
}

}  // namespace

void append_json_float(std::string& out, double v) {
  if (append_small_integral(out, v, true)) return;
  // Positional in JSON only from 1e-5 up; the fraction path never reaches 1e15.
  if ((v >= 1e-5 || v <= -1e-5) && append_short_fraction(out, v)) return;
  append_float_with_exponent_style(out, v, true);
}

void append_display_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  if (append_small_integral(out, v, false)) return;
  if (append_short_fraction(out, v)) return;
  ShortestDigits d = shortest_digits(v);
  if (d.negative) out += '-';
  append_positional(out, d, false);
}

std::string display_float(double v) {
  std::string s;
  append_display_float(s, v);
  return s;
}

}  // namespace tw::json
