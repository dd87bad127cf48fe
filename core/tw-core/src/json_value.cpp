/*
 * Implements a JSON tree and the text of its parse errors. A kind tag says which member holds the
 * payload, so readers, comparisons and the writer check it before touching the array or object,
 * which sit behind owning pointers. For output, dump() points a JsonWriter at a string and write()
 * walks the tree depth-first, leaving commas and layout to the writer.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "tw/core/json.hpp"

namespace tw::json {

bool Number::as_u64(std::uint64_t& out) const {
  switch (kind_) {
    case Kind::U64: out = u_; return true;
    case Kind::I64:
      // On failure `out` keeps its old value.
      if (i_ < 0) return false;
      out = static_cast<std::uint64_t>(i_);
      return true;
    // A float is refused even when it is whole: 3.0 gives false.
    case Kind::F64: return false;
  }
  return false;
}

bool Number::as_i64(std::int64_t& out) const {
  switch (kind_) {
    case Kind::U64:
      // 9223372036854775807 is the largest value that fits; one more gives false instead of
      // turning negative in the cast.
      if (u_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = static_cast<std::int64_t>(u_);
      return true;
    case Kind::I64: out = i_; return true;
    case Kind::F64: return false;
  }
  return false;
}

double Number::as_double() const {
  switch (kind_) {
    // Integers above 2^53 may round: 9007199254740993 becomes 9007199254740992.
    case Kind::U64: return static_cast<double>(u_);
    case Kind::I64: return static_cast<double>(i_);
    case Kind::F64: return f_;
  }
  return 0.0;
}

bool operator==(const Number& a, const Number& b) {
  // Kinds are not converted, so 1 held as U64 differs from 1 held as I64 or F64.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Number::Kind::U64: return a.u_ == b.u_;
    case Number::Kind::I64: return a.i_ == b.i_;
    case Number::Kind::F64: return a.f_ == b.f_;
  }
  return false;
}

Value::Value(Array a) : kind_(Kind::Array), arr_(std::make_unique<Array>(std::move(a))) {}
Value::Value(Object o) : kind_(Kind::Object), obj_(std::make_unique<Object>(std::move(o))) {}
Value::~Value() = default;

// Deep copy: cloning the array or object copies its elements through this same constructor.
Value::Value(const Value& other)
    : kind_(other.kind_), bool_(other.bool_), num_(other.num_), str_(other.str_) {
  if (other.arr_) arr_ = std::make_unique<Array>(*other.arr_);
  if (other.obj_) obj_ = std::make_unique<Object>(*other.obj_);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is finished before the old tree is released, so `other` may be a descendant of this
    // value, and a failed allocation leaves this value unchanged.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const Value* Value::find(std::string_view key) const {
  // Null means either a non-object or an absent key.
  if (kind_ != Kind::Object) return nullptr;
  auto it = obj_->find(key);
  return it == obj_->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  // Any other kind is discarded and replaced by an empty object.
  if (kind_ != Kind::Object) *this = Value(Object{});
  auto it = obj_->find(key);
  // Reading a missing key through this operator therefore adds it; find() does not.
  if (it == obj_->end()) it = obj_->emplace(std::string(key), Value()).first;
  return it->second;
}

void Value::push_back(Value v) {
  if (kind_ != Kind::Array) *this = Value(Array{});
  arr_->push_back(std::move(v));
}

void Value::write(JsonWriter& w) const {
  switch (kind_) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(bool_); break;
    case Kind::Number:
      switch (num_.kind()) {
        case Number::Kind::U64: w.uint64(num_.u64()); break;
        case Number::Kind::I64: w.int64(num_.i64()); break;
        case Number::Kind::F64: w.float64(num_.f64()); break;
      }
      break;
    case Kind::String: w.string(str_); break;
    case Kind::Array:
      w.begin_array();
      for (const auto& v : *arr_) v.write(w);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& [k, v] : *obj_) {
        w.key(k);
        v.write(w);
      }
      w.end_object();
      break;
  }
}

std::string Value::dump(Layout layout) const {
  std::string out;
  JsonWriter w(out, layout);
  write(w);
  return out;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.bool_ == b.bool_;
    case Value::Kind::Number: return a.num_ == b.num_;
    case Value::Kind::String: return a.str_ == b.str_;
    case Value::Kind::Array: return *a.arr_ == *b.arr_;
    case Value::Kind::Object: return *a.obj_ == *b.obj_;
  }
  return false;
}

std::string ParseError::to_string() const {
  if (line == 0) return description;
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tw::json
