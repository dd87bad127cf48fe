#pragma once

#include <string>

namespace tw::json {

// The shortest round-trip decimal digits of a finite double: value = d1.d2...dn x 10^exponent.
struct ShortestDigits {
  char digits[20] = {};
  int count = 0;
  int exponent = 0;
  bool negative = false;
};
ShortestDigits shortest_digits(double v) noexcept;

// JSON float layout; `plus_sign` chooses "1e+16" (our JSON) or "1e16" (reader messages).
void append_float_with_exponent_style(std::string& out, double v, bool plus_sign);

}  // namespace tw::json
