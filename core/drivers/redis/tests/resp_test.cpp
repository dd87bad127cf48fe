/*
 * Checks decoding of RESP replies and encoding of commands, with an in-memory reader standing in
 * for a connection. Two tables drive most of the decoding checks: each wire is decoded under
 * several chunk patterns, each time with a new reader and budget, and compared with an expected
 * value or error text. Separate tests take the depth, element and byte limits to their edge and
 * call the line, bulk and frame readers directly. Replacements for the global new and delete let
 * one test measure the largest allocation of a decode; it resets and switches on two shared
 * atomics around the measured call.
 */
#include "tw/redis/resp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Records the largest single allocation while a test asks for it, to show that nothing is
// reserved from an announced size beyond the caps.
namespace {
// Constant-initialized, so allocations made by other static initializers before main already read
// a valid false.
std::atomic<bool> g_track{false};
// High-water mark in bytes, not a sum. The measuring test sets it back to 0 before each decode.
std::atomic<std::size_t> g_largest{0};

// Shared by both forms of operator new. Nothing in here may allocate with new, since that would
// call this function again.
void* tracked_alloc(std::size_t n) {
  if (g_track.load(std::memory_order_relaxed)) {
    std::size_t prev = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads prev, so the mark only rises within a measurement. With n = 100
    // and prev = 50, if another thread stores 200 first, prev becomes 200 and the loop ends
    // without overwriting it.
    while (n > prev && !g_largest.compare_exchange_weak(prev, n)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a non-null pointer even for size 0. The mark above still records the requested n.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Replaces the global operator for the whole test program, gtest included, which is why recording
// sits behind a flag.
void* operator new(std::size_t n) {
  return tracked_alloc(n);
}
void* operator new[](std::size_t n) {
  return tracked_alloc(n);
}
// Has to be free, because the matching operator new takes its memory from malloc. A null pointer
// is accepted, as delete requires.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// Compilers may call the sized forms instead of the plain ones, so both have to end in free. The
// size is not needed for that.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tw::redis {
// Lets gtest print values in failure messages.
void PrintTo(const RespValue& v, std::ostream* os) {
  *os << debug_string(v);
}
}  // namespace tw::redis

namespace {

using tw::ErrorCode;
using tw::redis::MemoryRespReader;
using tw::redis::RespBudget;
using tw::redis::RespValue;
using tw::redis::RespWireFrame;

using SS = RespValue::SimpleString;
using Err = RespValue::Error;
using Int = RespValue::Integer;
using Bulk = RespValue::Bulk;
using Arr = RespValue::Array;
using Nil = RespValue::Nil;
using Bool = RespValue::Boolean;
using Num = RespValue::Number;

// The return converts the array to a RespValue, so expected values can be nested as in
// arr({arr({Bulk{"a"}}), arr({})}). The value table expects arr({}) for "*0" and Nil for "*-1".
RespValue arr(std::vector<RespValue> items) {
  return Arr{std::move(items)};
}

// Whole, one byte at a time, and an uneven pattern.
const std::vector<std::vector<std::size_t>> kChunkings = {{}, {1}, {3, 1, 7, 2}};

// Labels a chunk pattern in failure traces. Anything but the empty list and {1} is called
// "uneven", so a second uneven pattern in kChunkings would share that label.
std::string chunking_name(const std::vector<std::size_t>& c) {
  if (c.empty()) return "whole";
  if (c.size() == 1 && c[0] == 1) return "byte-by-byte";
  return "uneven";
}

struct ValueCase {
  // Becomes the gtest parameter name, so it must be unique within its table and use only letters,
  // digits and underscores.
  const char* name;
  // A std::string rather than a C string, because a wire may contain NUL bytes; such cases pass an
  // explicit length.
  std::string wire;
  RespValue expected;
};

class DecodeValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DecodeValue, EveryChunkingGivesTheValueAndStopsAtItsEnd) {
  const auto& c = GetParam();
  // A second reply follows: the reader must stop exactly at the end of the first.
  const std::string stream = c.wire + "+NEXT\r\n";
  for (const auto& chunks : kChunkings) {
    SCOPED_TRACE(chunking_name(chunks));
    MemoryRespReader reader(stream, chunks);
    // Decoding draws the budget down, so each pass gets its own and starts from the full defaults.
    RespBudget budget;
    auto got = tw::redis::read_resp_value(reader, budget);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.expected);
    // Catches both unread bytes and bytes taken from the following reply. For "$5\r\nhello\r\n"
    // the position must be 4 + 5 + 2 = 11.
    EXPECT_EQ(reader.position(), c.wire.size());
  }
}

// Reserves the final size first, as one test joins 999,999 three-byte frames with it. An n of 0
// gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// RESP3 types fold into a smaller set of values: sets become arrays, maps become flat arrays of
// key, value, key, value, doubles and big numbers keep their text, and attributes and pushes are
// skipped. "$-1" and "_" give an absent bulk, "!-1" an empty error. Invalid UTF-8 in simple
// strings and errors turns into U+FFFD (ef bf bd), while bulks keep their raw bytes. Literals are
// split after "\xff" because a following b would be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeValue,
    ::testing::Values(
        ValueCase{"simple", "+OK\r\n", SS{"OK"}}, ValueCase{"simple_empty", "+\r\n", SS{""}},
        ValueCase{"simple_bare_cr_inside", "+a\rb\r\n", SS{"a\rb"}},
        ValueCase{"simple_utf8", "+caf\xc3\xa9\r\n", SS{"caf\xc3\xa9"}},
        ValueCase{"simple_invalid_utf8",
                  "+a\xff"
                  "b\r\n",
                  SS{"a\xef\xbf\xbd"
                     "b"}},
        ValueCase{"error", "-ERR wrong kind\r\n", Err{"ERR wrong kind"}},
        ValueCase{"integer", ":42\r\n", Int{42}}, ValueCase{"integer_plus", ":+5\r\n", Int{5}},
        ValueCase{"integer_negative", ":-17\r\n", Int{-17}},
        ValueCase{"integer_max", ":9223372036854775807\r\n", Int{INT64_MAX}},
        ValueCase{"integer_min", ":-9223372036854775808\r\n", Int{INT64_MIN}},
        ValueCase{"bulk", "$5\r\nhello\r\n", Bulk{"hello"}},
        ValueCase{"bulk_plus_length", "$+3\r\nabc\r\n", Bulk{"abc"}},
        ValueCase{"bulk_null", "$-1\r\n", Bulk{}}, ValueCase{"bulk_empty", "$0\r\n\r\n", Bulk{""}},
        ValueCase{"bulk_binary",
                  std::string("$6\r\na\r\n\0\xff"
                              "b\r\n",
                              12),
                  Bulk{std::string("a\r\n\0\xff"
                                   "b",
                                   6)}},
        ValueCase{"bulk_large", "$40000\r\n" + std::string(40000, 'x') + "\r\n",
                  Bulk{std::string(40000, 'x')}},
        ValueCase{"verbatim", "=15\r\ntxt:Some string\r\n", Bulk{"txt:Some string"}},
        ValueCase{"resp3_null", "_\r\n", Bulk{}},
        ValueCase{"blob_error", "!21\r\nSYNTAX invalid syntax\r\n", Err{"SYNTAX invalid syntax"}},
        ValueCase{"blob_error_null", "!-1\r\n", Err{""}},
        ValueCase{"blob_error_invalid_utf8", "!2\r\n\xff\xfe\r\n", Err{"\xef\xbf\xbd\xef\xbf\xbd"}},
        ValueCase{"array_nil", "*-1\r\n", Nil{}}, ValueCase{"set_nil", "~-1\r\n", Nil{}},
        ValueCase{"array_empty", "*0\r\n", arr({})},
        ValueCase{"array_of_bulks", "*5\r\n$1\r\na\r\n$0\r\n\r\n$-1\r\n$+1\r\nb\r\n$2\r\ncd\r\n",
                  arr({Bulk{"a"}, Bulk{""}, Bulk{}, Bulk{"b"}, Bulk{"cd"}})},
        ValueCase{"array_mixed", "*3\r\n:1\r\n$-1\r\n+x\r\n", arr({Int{1}, Bulk{}, SS{"x"}})},
        ValueCase{"array_nested", "*2\r\n*1\r\n$1\r\na\r\n*0\r\n",
                  arr({arr({Bulk{"a"}}), arr({})})},
        ValueCase{"set", "~2\r\n:1\r\n:2\r\n", arr({Int{1}, Int{2}})},
        ValueCase{"map", "%1\r\n+a\r\n:1\r\n", arr({SS{"a"}, Int{1}})},
        ValueCase{"map_empty", "%0\r\n", arr({})},
        ValueCase{"map_two_pairs", "%+2\r\n+a\r\n:1\r\n+b\r\n#f\r\n",
                  arr({SS{"a"}, Int{1}, SS{"b"}, Bool{false}})},
        ValueCase{"attribute", "|1\r\n+k\r\n+v\r\n:5\r\n", Int{5}},
        ValueCase{"attribute_empty", "|0\r\n:5\r\n", Int{5}},
        ValueCase{"attribute_in_array", "*2\r\n|1\r\n+k\r\n*1\r\n:0\r\n:1\r\n:2\r\n",
                  arr({Int{1}, Int{2}})},
        ValueCase{"attribute_on_push_is_skipped", "|1\r\n+k\r\n+v\r\n>1\r\n+p\r\n:9\r\n", Int{9}},
        ValueCase{"push_then_value", ">2\r\n+x\r\n+y\r\n:7\r\n", Int{7}},
        ValueCase{"push_empty", ">0\r\n:7\r\n", Int{7}},
        ValueCase{"push_between_elements", "*2\r\n:1\r\n>1\r\n+p\r\n:2\r\n", arr({Int{1}, Int{2}})},
        ValueCase{"push_255_then_value", repeat(">0\r\n", 255) + ":1\r\n", Int{1}},
        ValueCase{"true", "#t\r\n", Bool{true}}, ValueCase{"false", "#f\r\n", Bool{false}},
        ValueCase{"double", ",3.14\r\n", Num{"3.14"}},
        ValueCase{"double_inf", ",-inf\r\n", Num{"-inf"}},
        ValueCase{"big_number", "(18446744073709551616\r\n", Num{"18446744073709551616"}},
        ValueCase{"line_at_limit", "+" + std::string(65533, 'a') + "\r\n",
                  SS{std::string(65533, 'a')}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string wire;
  // Compared as the full text, so rewording an error in the decoder means changing the table too.
  const char* message;
};

class DecodeError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeError, EveryChunkingFailsWithTheMessage) {
  const auto& c = GetParam();
  for (const auto& chunks : kChunkings) {
    SCOPED_TRACE(chunking_name(chunks));
    MemoryRespReader reader(c.wire, chunks);
    RespBudget budget;
    auto got = tw::redis::read_resp_value(reader, budget);
    // The streamed part is evaluated only when the assertion fails, that is when got holds a
    // value, so the dereference is valid.
    ASSERT_FALSE(got.has_value()) << tw::redis::debug_string(*got);
    // Malformed input, exceeded limits and a closed stream share this one code; only the message
    // tells them apart.
    EXPECT_EQ(got.error().code, ErrorCode::TransportFailed);
    EXPECT_EQ(got.error().message, c.message);
  }
}

// Each header announces a single element, so the nesting needs no closing bytes: n = 2 around
// ":1\r\n" gives "*1\r\n*1\r\n:1\r\n". n must not be negative, because it is cast to an unsigned
// count.
std::string nested_arrays(int n, std::string_view inner) {
  return repeat("*1\r\n", static_cast<std::size_t>(n)) + std::string(inner);
}

// Limits are checked on the announced size: "*1000000" ends after its header, so trying to read an
// element first would report a closed connection instead. The array frame takes one of 1,000,000
// elements, leaving 999,999; a map of 500,000 pairs needs 1,000,000 and fails too. Doubling
// 9223372036854775808 would wrap to 0 in 64 bits, so it has to be caught as well. A line may hold
// 65,536 bytes with prefix and CR LF: 1 + 65,533 + 2 passes, one more fails. An attribute puts the
// value after it one level deeper.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeError,
    ::testing::Values(
        ErrorCase{"empty_frame", "\r\n", "empty RESP frame"},
        ErrorCase{"unknown_prefix", "?x\r\n", "unsupported RESP frame prefix"},
        ErrorCase{"bare_lf", "+OK\n", "malformed RESP header line missing CRLF terminator"},
        ErrorCase{"lone_lf", "\n", "malformed RESP header line missing CRLF terminator"},
        ErrorCase{"nothing", "", "redis connection closed unexpectedly"},
        ErrorCase{"unterminated_line", "+OK\r", "redis connection closed unexpectedly"},
        ErrorCase{"missing_element", "*2\r\n:1\r\n", "redis connection closed unexpectedly"},
        ErrorCase{"line_over_limit", "+" + std::string(65534, 'a') + "\r\n",
                  "RESP header line exceeds 64 KiB limit"},
        ErrorCase{"line_over_limit_no_lf", std::string(70000, 'a'),
                  "RESP header line exceeds 64 KiB limit"},
        ErrorCase{"integer_text", ":abc\r\n", "invalid RESP integer"},
        ErrorCase{"integer_empty", ":\r\n", "invalid RESP integer"},
        ErrorCase{"integer_sign_only", ":-\r\n", "invalid RESP integer"},
        ErrorCase{"integer_two_signs", ":+-5\r\n", "invalid RESP integer"},
        ErrorCase{"integer_trailing_space", ":1 \r\n", "invalid RESP integer"},
        ErrorCase{"integer_overflow", ":9223372036854775808\r\n", "invalid RESP integer"},
        ErrorCase{"bulk_length_text", "$x\r\n", "invalid RESP bulk length"},
        ErrorCase{"bulk_negative", "$-2\r\n", "invalid negative RESP bulk length"},
        ErrorCase{"bulk_bad_terminator", "$3\r\nabcXY",
                  "malformed RESP bulk string CRLF terminator"},
        ErrorCase{"bulk_closed_mid_payload", "$10\r\nabc",
                  "redis connection closed mid-bulk payload"},
        ErrorCase{"bulk_closed_before_terminator", "$3\r\nabc\r", "unexpected end of file"},
        ErrorCase{"verbatim_negative", "=-5\r\n", "invalid negative RESP bulk length"},
        ErrorCase{"blob_error_length", "!\r\n", "invalid RESP bulk length"},
        ErrorCase{"array_length_text", "*x\r\n", "invalid RESP array length"},
        ErrorCase{"array_negative", "*-2\r\n", "invalid negative RESP array length"},
        ErrorCase{"set_negative", "~-3\r\n", "invalid negative RESP array length"},
        ErrorCase{"map_negative", "%-1\r\n", "invalid RESP3 map length"},
        ErrorCase{"map_text", "%\r\n", "invalid RESP3 map length"},
        ErrorCase{"attribute_negative", "|-1\r\n", "invalid RESP3 attribute length"},
        ErrorCase{"push_negative", ">-1\r\n", "invalid RESP3 push length"},
        ErrorCase{"boolean_other", "#x\r\n", "invalid RESP3 boolean"},
        ErrorCase{"boolean_long", "#tt\r\n", "invalid RESP3 boolean"},
        ErrorCase{"boolean_empty", "#\r\n", "invalid RESP3 boolean"},
        ErrorCase{"failure_inside_aggregate", "*2\r\n:1\r\n:x\r\n", "invalid RESP integer"},
        ErrorCase{"bad_terminator_inside_array", "*3\r\n$1\r\naXY$1\r\nb\r\n:1\r\n",
                  "malformed RESP bulk string CRLF terminator"},
        ErrorCase{"depth_17", nested_arrays(17, ":1\r\n"), "RESP nesting depth limit exceeded"},
        ErrorCase{"depth_17_by_attribute", nested_arrays(16, "|0\r\n:1\r\n"),
                  "RESP nesting depth limit exceeded"},
        ErrorCase{"array_over_fresh_budget", "*1000000\r\n", "RESP array exceeds element limit"},
        ErrorCase{"array_announced_u32_max", "*4294967295\r\n", "RESP array exceeds element limit"},
        ErrorCase{"map_over_budget", "%500000\r\n", "RESP3 map exceeds element limit"},
        ErrorCase{"map_doubling_overflows", "%9223372036854775808\r\n",
                  "RESP3 map exceeds element limit"},
        ErrorCase{"attribute_over_budget", "|500000\r\n", "RESP3 attribute exceeds element limit"},
        ErrorCase{"push_over_budget", ">1000000\r\n", "RESP3 push exceeds element limit"},
        ErrorCase{"bulk_over_fresh_budget", "$67108865\r\n",
                  "RESP response exceeds cumulative 64 MiB memory budget"},
        // 9 header bytes are charged first, so 67108855 is the largest payload admitted.
        ErrorCase{"bulk_at_fresh_budget", "$67108855\r\nabc",
                  "redis connection closed mid-bulk payload"},
        ErrorCase{"bulk_one_past_fresh_budget", "$67108856\r\nabc",
                  "RESP response exceeds cumulative 64 MiB memory budget"},
        ErrorCase{"push_256", repeat(">0\r\n", 256) + ":1\r\n",
                  "too many consecutive RESP3 push frames before reply"},
        ErrorCase{"push_256_inside_array", "*1\r\n" + repeat(">1\r\n:0\r\n", 256) + ":1\r\n",
                  "too many consecutive RESP3 push frames before reply"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RespDecode, DepthSixteenIsRead) {
  const std::string wire = nested_arrays(16, ":1\r\n");
  // With the outermost array at depth 0, the integer inside 16 arrays sits at depth 16, the
  // deepest level accepted. One more array gives the depth_17 error case.
  MemoryRespReader reader(wire, {1});
  RespBudget budget;
  auto got = tw::redis::read_resp_value(reader, budget);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  RespValue expected = Int{1};
  // Builds the expected value from the inside out, each pass making the previous value the only
  // element of a new array.
  for (int i = 0; i < 16; ++i) expected = arr({expected});
  EXPECT_EQ(*got, expected);
}

TEST(RespDecode, FreshBudgetTakesAnArrayOf999999Elements) {
  // The array frame itself costs one element of the 1,000,000.
  const std::string wire = "*999999\r\n" + repeat("_\r\n", 999999);
  // Bytes are no obstacle here: 7 for the header and one per null make 1,000,006, far below 64
  // MiB, so the element count alone decides.
  MemoryRespReader reader(wire);
  RespBudget budget;
  auto got = tw::redis::read_resp_value(reader, budget);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->get_if<Arr>()->items.size(), 999999u);
  EXPECT_EQ(budget.remaining_elements, 0u);
}

// Each frame, nested or skipped, costs one element; header bytes (without CR LF) and payload
// bytes are charged, bulk terminators are not. Each budget at its edge and one short of it.
TEST(RespDecode, BudgetsAtTheirEdge) {
  // The two numbers are the starting budget, not the expected use.
  struct Case {
    std::string wire;
    std::uint64_t bytes;
    std::uint64_t elements;
    const char* error;  // nullptr: decodes
  };
  const char* kElements = "RESP response exceeds cumulative element budget";
  const char* kBytes = "RESP response exceeds cumulative 64 MiB memory budget";
  // One array, four pushes and four bulks. With 8 elements the array's announced 4 still fit, but
  // the skipped pushes use up 4 more and the last bulk finds nothing left, which gives the
  // cumulative message instead of the array's own limit message.
  const std::string pushes_then_bulks =
      "*4\r\n>0\r\n>0\r\n>0\r\n>0\r\n$1\r\na\r\n$1\r\nb\r\n$1\r\nc\r\n$1\r\nd\r\n";  // 9 frames
  // With 12 bytes the two bulks use 2 + 4 + 5 = 11 and "+c" needs 2 more. With 8 the failure comes
  // earlier: after the first bulk and the header "$3" nothing is left for the payload "xyz".
  const std::string bulks = "*3\r\n$2\r\nab\r\n$3\r\nxyz\r\n+c\r\n";  // 2+4+5+2 = 13 bytes
  const std::vector<Case> cases = {
      {">0\r\n*1\r\n>1\r\n:0\r\n:1\r\n", 1000, 5, nullptr},
      {">0\r\n*1\r\n>1\r\n:0\r\n:1\r\n", 1000, 4, kElements},
      {pushes_then_bulks, 1000, 9, nullptr},
      {pushes_then_bulks, 1000, 8, kElements},
      {pushes_then_bulks, 1000, 7, kElements},
      {bulks, 13, 100, nullptr},
      {bulks, 100, 4, nullptr},
      {bulks, 12, 100, kBytes},
      {bulks, 8, 100, kBytes},
      {"+OK\r\n", 2, 1, kBytes},
  };
  for (const auto& c : cases) {
    for (const auto& chunks : kChunkings) {
      // The same wire appears with several budgets, so the trace has to name both numbers to
      // identify a case.
      SCOPED_TRACE(c.wire + " bytes " + std::to_string(c.bytes) + " elements " +
                   std::to_string(c.elements) + " " + chunking_name(chunks));
      MemoryRespReader reader(c.wire, chunks);
      RespBudget budget{.remaining_bytes = c.bytes, .remaining_elements = c.elements};
      auto got = tw::redis::read_resp_value(reader, budget);
      if (c.error == nullptr) {
        ASSERT_TRUE(got.has_value()) << got.error().message;
        // Also guards the table: a successful case must use up at least one budget. Giving the
        // 13-byte wire 14 bytes and 100 elements would leave 1 and 96 and fail here.
        EXPECT_TRUE(budget.remaining_elements == 0 || budget.remaining_bytes == 0);  // at the edge
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, c.error);
      }
    }
  }
}

TEST(RespDecode, ChargeBytesLeavesTheBudgetOnFailure) {
  RespBudget budget{.remaining_bytes = 5, .remaining_elements = 1};
  // A charge equal to what remains is allowed; the limit is inclusive.
  EXPECT_TRUE(budget.charge_bytes(5).has_value());
  auto over = budget.charge_bytes(1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code, ErrorCode::TransportFailed);
  // The refused byte changes nothing, so the count is still the 0 left by the first charge.
  EXPECT_EQ(budget.remaining_bytes, 0u);
}

TEST(RespDecode, ReadErrorGivesItsOwnText) {
  MemoryRespReader reader("*2\r\n:1\r\n:");
  // Stands in for a read failure once the memory runs out. Without it, a stream ending inside an
  // array reports "redis connection closed unexpectedly", as the missing_element case shows.
  reader.end_error = tw::TwError(ErrorCode::TransportFailed, "Connection reset by peer");
  RespBudget budget;
  auto got = tw::redis::read_resp_value(reader, budget);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "Connection reset by peer");
}

TEST(RespDecode, WireFrameReportsPushFrames) {
  // Unlike read_resp_value, which skips pushes, the frame reader hands them back. In the second
  // wire an attribute comes first; it is dropped and the frame still counts as a push.
  for (std::string wire : {">2\r\n+x\r\n*1\r\n:1\r\n", "|1\r\n+k\r\n+v\r\n>0\r\n"}) {
    MemoryRespReader reader(wire, {1});
    RespBudget budget;
    auto got = tw::redis::read_resp_wire_frame(reader, budget);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_TRUE(got->is_push());
    EXPECT_EQ(reader.position(), wire.size());
  }
}

TEST(RespDecode, DepthIsCheckedBeforeAnyByteIsRead) {
  // With no bytes to give, any read would fail with a closed connection, so receiving the depth
  // message proves the check comes first.
  MemoryRespReader reader("");
  RespBudget budget;
  auto got = tw::redis::read_resp_wire_frame(reader, budget, 17);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "RESP nesting depth limit exceeded");
}

TEST(RespDecode, LineAndBulkReadersStopAtTheirEnd) {
  {
    // Two-byte chunks split the line as "ab", "c\r", "\nr": CR and LF arrive apart, and the LF
    // comes together with the first byte of the rest. Position 5 shows that this extra byte was
    // not consumed.
    MemoryRespReader reader("abc\r\nrest", {2});
    auto line = tw::redis::read_bounded_crlf_line(reader);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "abc");
    EXPECT_EQ(reader.position(), 5u);
  }
  {
    // The length text is passed in separately, without its prefix, so the bytes here belong to the
    // next frame and must stay untouched.
    MemoryRespReader reader("$1\r\n");
    RespBudget budget;
    auto absent = tw::redis::read_bulk_payload("-1", reader, budget);
    ASSERT_TRUE(absent.has_value());
    // The outer result tells success from failure, the inner optional tells a null bulk from a
    // present one.
    EXPECT_FALSE(absent->has_value());
    EXPECT_EQ(reader.position(), 0u);  // no terminator follows a null bulk
  }
  {
    // The payload contains CR LF itself, so only the length may decide where it ends. The reader
    // stops after 5 payload bytes and the 2-byte terminator, at 7.
    MemoryRespReader reader("a\r\nbc\r\n:1\r\n", {1});
    RespBudget budget;
    auto payload = tw::redis::read_bulk_payload("5", reader, budget);
    ASSERT_TRUE(payload.has_value()) << payload.error().message;
    EXPECT_EQ(**payload, "a\r\nbc");
    EXPECT_EQ(reader.position(), 7u);
  }
}

// Nothing is reserved from an announced size beyond 4096 elements or 65536 bytes, whatever the
// budget admitted.
TEST(RespDecode, AnnouncedSizesReserveNoMoreThanTheCaps) {
  struct Case {
    std::string wire;
    // Largest single allocation allowed, in bytes.
    std::size_t cap;
  };
  // Each announced size fits a fresh budget, so the caps alone hold the reservation down; 499,999
  // pairs, for example, are 999,998 elements. Few bytes follow, so storage has no reason to grow
  // past the first reservation. The extra 1 leaves room for the string's terminating NUL.
  const std::vector<Case> cases = {
      {"*999999\r\n:1\r\n", 4096 * sizeof(RespValue)},
      {"%499999\r\n:1\r\n", 4096 * sizeof(RespValue)},
      {"$67108000\r\n" + std::string(1000, 'x'), 65536 + 1},
  };
  for (const auto& c : cases) {
    for (const auto& chunks : std::vector<std::vector<std::size_t>>{{}, {8192}}) {
      MemoryRespReader reader(c.wire, chunks);
      RespBudget budget;
      // Reset before switching on, and only after the reader and its input exist, so that their
      // allocations stay out of the measurement.
      g_largest = 0;
      g_track = true;
      auto got = tw::redis::read_resp_value(reader, budget);
      // Switched off before the assertions, whose failure messages may allocate as well.
      g_track = false;
      ASSERT_FALSE(got.has_value());  // the stream ends early
      EXPECT_LE(g_largest.load(), c.cap) << c.wire.substr(0, 12);
    }
  }
}

TEST(RespDecode, LargePayloadArrivesInSteps) {
  // 1 MiB is sixteen times the 65,536 bytes reserved up front, so the buffer has to grow while the
  // payload is being read.
  std::string payload(1 << 20, '\0');
  // As 7 is odd, each run of 256 bytes holds every byte value once, CR, LF and NUL among them.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::string wire = "$";
  wire += std::to_string(payload.size());
  wire.append("\r\n").append(payload).append("\r\n");
  MemoryRespReader reader(wire, {8192, 1, 16384});
  RespBudget budget;
  auto got = tw::redis::read_resp_value(reader, budget);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->is<Bulk>());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of a megabyte each.
  EXPECT_TRUE(got->get_if<Bulk>()->bytes == payload);
}

TEST(RespEncode, CommandBytes) {
  // The empty argument is still sent, as a bulk of length 0 with its own terminator, and counts
  // toward the 3.
  EXPECT_EQ(tw::redis::encode_resp_command_bytes({"SET", "k", ""}),
            "*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$0\r\n\r\n");
  EXPECT_EQ(tw::redis::encode_resp_command_bytes({}), "*0\r\n");
  // The explicit lengths keep the NUL from ending the strings early. The argument is a, CR, LF,
  // NUL, b, so 5 bytes; the encoded form is 4 + 4 + 5 + 2 = 15.
  const std::string binary("a\r\n\0b", 5);
  EXPECT_EQ(tw::redis::encode_resp_command_bytes({binary}),
            std::string("*1\r\n$5\r\na\r\n\0b\r\n", 15));
}

}  // namespace
