#include "typed_cell.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "tw/core/unicode.hpp"

namespace tw::ffi {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// [+-]digits in range; leading zeros allowed.
std::optional<std::int64_t> read_int64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) return std::nullopt;
  // from_chars reads the "-" itself; a "+" it does not know.
  const std::string_view signed_text = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// The canonical decimal form only: what an integer prints as.
std::optional<std::int64_t> read_canonical_int64(std::string_view text) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (!all_digits(digits)) return std::nullopt;
  if (digits.front() == '0' && (digits.size() > 1 || text.size() > 1)) return std::nullopt;
  return read_int64(text);
}

// The decimal exponent of the first significant digit of a syntactically valid number
// ("0.00123e2" gives -1), saturated far beyond the range of a double.
long long leading_magnitude(std::string_view number) {
  std::size_t i = 0;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
  long long magnitude = 0;
  bool found = false;
  long long integer_digits = 0;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (found) {
      ++integer_digits;
    } else if (number[i] != '0') {
      found = true;
      integer_digits = 1;
    }
  }
  magnitude = integer_digits - 1;
  if (i < number.size() && number[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < number.size() && is_digit(number[i]); ++i) {
      if (!found) {
        if (number[i] == '0') {
          ++zeros;
        } else {
          found = true;
          magnitude = -zeros - 1;
        }
      }
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
      negative = number[i] == '-';
      ++i;
    }
    long long exponent = 0;
    for (; i < number.size() && is_digit(number[i]); ++i) {
      exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// A finite decimal floating-point number: [+-]digits[.digits][e[+-]digits] (either side of the
// point may be empty, not both). An underflow reads as zero of its sign, an overflow fails.
std::optional<double> read_finite_double(std::string_view text) {
  std::string_view body = text;
  const bool negative = body.starts_with('-');
  if (body.starts_with('+') || negative) body.remove_prefix(1);
  // from_chars also reads "inf", "nan" and a leading "-"; none of them may follow the sign.
  if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) return std::nullopt;
  const std::string_view signed_text = negative ? text : body;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value,
                      std::chars_format::general);
  if (end != signed_text.data() + signed_text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    if (leading_magnitude(signed_text) >= 0) return std::nullopt;  // too large: infinite
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> read_bool_word(std::string_view text) {
  const std::string word = unicode::ascii_lower(text);
  if (word == "0" || word == "f" || word == "false") return false;
  if (word == "1" || word == "t" || word == "true") return true;
  return std::nullopt;
}

constexpr std::array<std::string_view, 12> kIntegerTypes{
    "INT",     "INT2",    "INT4",     "INT8",      "BIGINT",    "SERIAL",
    "INTEGER", "TINYINT", "SMALLINT", "MEDIUMINT", "BIGSERIAL", "SMALLSERIAL"};

bool is_array_type(std::string_view type) {
  return (type.size() >= 2 && type.ends_with("[]")) || type.starts_with('_') ||
         type.find("ARRAY") != std::string_view::npos;
}

// The name up to its first blank or "(", trimmed: INT(11) is INT, DOUBLE PRECISION is DOUBLE.
std::string_view base_name(std::string_view type) {
  return unicode::trim(type.substr(0, type.find_first_of(" (")));
}

bool contains(std::string_view haystack, std::string_view word) {
  return haystack.find(word) != std::string_view::npos;
}

template <class T>
CellValue or_text(const std::optional<T>& value, std::string_view text, CellValue (*make)(T)) {
  return value ? make(*value) : CellValue::text(std::string(text));
}

}  // namespace

CellValue parse_typed_cell(std::string_view text, bool is_null,
                           std::optional<std::string_view> type_name) {
  if (is_null) return CellValue::null();
  if (!type_name) return or_text(read_canonical_int64(text), text, &CellValue::int64);
  const std::string_view type = unicode::trim(*type_name);
  if (is_array_type(type)) return CellValue::text(std::string(text));
  const std::string_view base = base_name(type);
  for (std::string_view name : kIntegerTypes) {
    if (base == name) return or_text(read_int64(text), text, &CellValue::int64);
  }
  if (contains(type, "NUMERIC") || contains(type, "DECIMAL")) {
    return CellValue::decimal(std::string(text));
  }
  if (contains(type, "REAL") || contains(type, "FLOAT") || contains(type, "DOUBLE")) {
    return or_text(read_finite_double(text), text, &CellValue::float64);
  }
  if (contains(type, "BOOL")) return or_text(read_bool_word(text), text, &CellValue::boolean);
  return CellValue::text(std::string(text));
}

}  // namespace tw::ffi
