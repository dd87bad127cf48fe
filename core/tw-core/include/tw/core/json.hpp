#pragma once

// JSON for the whole system: a streaming writer with the system's float form and escapes, a
// dynamic value whose objects keep their members in byte order of the key, and a strict reader
// whose messages read "<description> at line L column C".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::json {

enum class Layout { Compact, Indented };

// Appends `s` as a JSON string (quotes included): `"` and `\` escaped, \b \t \n \f \r for those
// controls, \u00xx (lower-case hex) for the other controls below 0x20, everything else raw UTF-8.
void append_quoted(std::string& out, std::string_view s);

// The float form of JSON: shortest round-trip digits, positional for decimal exponents -5..15
// (integral values keep ".0"), otherwise d.ddde+X / de-X. Only for finite values.
void append_json_float(std::string& out, double v);

// Decimal digits of an integer, "-" first when negative; no sign or grouping otherwise.
void append_int64(std::string& out, std::int64_t v);
void append_uint64(std::string& out, std::uint64_t v);

// Display text of a float: shortest round-trip digits, always positional, no ".0";
// "NaN", "inf", "-inf" for the non-finite values.
void append_display_float(std::string& out, double v);
std::string display_float(double v);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view s);
  void int64(std::int64_t v);
  void uint64(std::uint64_t v);
  // Finite values in the JSON float form; NaN and the infinities as null.
  void float64(double v);
  void boolean(bool v);
  void null();
  // A value that is already JSON text (compact); placed as one value.
  void raw(std::string_view json_text);

  // Shorthands for object members.
  void member(std::string_view name, std::string_view s) { key(name); string(s); }
  void member(std::string_view name, const char* s) { key(name); string(s); }
  void member(std::string_view name, bool v) { key(name); boolean(v); }
  void member_u64(std::string_view name, std::uint64_t v) { key(name); uint64(v); }
  void member_i64(std::string_view name, std::int64_t v) { key(name); int64(v); }
  template <class Opt>
  void member_opt_string(std::string_view name, const Opt& v) {
    key(name);
    if (v) string(*v); else null();
  }
  template <class Opt>
  void member_opt_u64(std::string_view name, const Opt& v) {
    key(name);
    if (v) uint64(*v); else null();
  }

  std::string& out() { return out_; }

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  Layout layout_;
  // One entry per open container: whether it already has an element.
  std::vector<std::uint8_t> has_element_;
  bool after_key_ = false;
};

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Number {
 public:
  enum class Kind : std::uint8_t { U64, I64, F64 };
  static Number from_u64(std::uint64_t v) { Number n; n.kind_ = Kind::U64; n.u_ = v; return n; }
  static Number from_i64(std::int64_t v) { Number n; n.kind_ = Kind::I64; n.i_ = v; return n; }
  static Number from_f64(double v) { Number n; n.kind_ = Kind::F64; n.f_ = v; return n; }

  Kind kind() const { return kind_; }
  bool is_u64() const { return kind_ == Kind::U64; }
  bool is_i64() const { return kind_ == Kind::I64; }
  bool is_f64() const { return kind_ == Kind::F64; }
  std::uint64_t u64() const { return u_; }
  std::int64_t i64() const { return i_; }
  double f64() const { return f_; }
  // Lossless conversions; empty when the value does not fit.
  bool as_u64(std::uint64_t& out) const;
  bool as_i64(std::int64_t& out) const;
  double as_double() const;

  friend bool operator==(const Number& a, const Number& b);

 private:
  Kind kind_ = Kind::U64;
  union {
    std::uint64_t u_ = 0;
    std::int64_t i_;
    double f_;
  };
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}
  Value(Number n) : kind_(Kind::Number), num_(n) {}
  Value(std::string s) : kind_(Kind::String), str_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), str_(s) {}
  Value(const char* s) : kind_(Kind::String), str_(s) {}
  Value(Array a);
  Value(Object o);
  static Value from_u64(std::uint64_t v) { return Value(Number::from_u64(v)); }
  static Value from_i64(std::int64_t v) { return Value(Number::from_i64(v)); }
  static Value from_f64(double v) { return Value(Number::from_f64(v)); }
  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept = default;
  ~Value();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  bool as_bool() const { return bool_; }
  const Number& as_number() const { return num_; }
  const std::string& as_string() const { return str_; }
  std::string& as_string() { return str_; }
  const Array& as_array() const { return *arr_; }
  Array& as_array() { return *arr_; }
  const Object& as_object() const { return *obj_; }
  Object& as_object() { return *obj_; }

  // Object member lookup; null when this is not an object or the key is missing.
  const Value* find(std::string_view key) const;
  // Object member insert-or-assign; turns a null value into an object first.
  Value& operator[](std::string_view key);
  void push_back(Value v);  // arrays; turns a null value into an array first

  void write(JsonWriter& w) const;
  std::string dump(Layout layout = Layout::Compact) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  Number num_;
  std::string str_;
  std::unique_ptr<Array> arr_;
  std::unique_ptr<Object> obj_;
};

struct ParseError {
  std::string description;  // "expected value", "trailing characters", ...
  std::size_t line = 0;     // 1-based; 0 when the error has no position
  std::size_t column = 0;

  // "<description> at line L column C" (the description alone when line is 0).
  std::string to_string() const;
};

struct ParseOptions {
  // Refuse an object that names the same member twice ("duplicate key `k`"); by default the
  // last member wins.
  bool reject_duplicate_keys = false;
};

inline constexpr int kMaxDepth = 127;

// Parses exactly one JSON value with optional JSON white space around it.
std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

}  // namespace tw::json
