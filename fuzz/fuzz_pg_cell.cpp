// Decodes arbitrary payloads as PostgreSQL binary values of every type with a rule of its own (and
// some without): each must give a cell or a failure message, never a crash or a read past the
// payload. The payload sits in a buffer of exactly its size, so that a read past it is caught.
// Built-in types also go the whole way through a DataRow of the wire client and extract_pg_cell.
//
// Input: byte 0 chooses the type, byte 1 bit 0 sends the value through a DataRow as well; the
// rest is the payload.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../core/drivers/postgres/src/cell_decode.hpp"

namespace {

using namespace tw::postgres;
using namespace tw::postgres::wire;

TypePtr make(std::uint32_t oid, std::string name, TypeKind kind, TypePtr inner = nullptr) {
  return std::make_shared<const PgType>(PgType{oid, std::move(name), "public", kind, inner});
}

std::vector<TypePtr> build_types() {
  std::vector<TypePtr> out;
  // Every built-in type with a rule, their arrays, and a few without a rule.
  for (std::uint32_t oid :
       {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 25u, 26u, 27u, 28u, 29u, 30u, 114u, 142u, 600u,
        650u, 700u, 701u, 705u, 774u, 790u, 829u, 869u, 1042u, 1043u, 1082u, 1083u, 1114u, 1184u,
        1186u, 1266u, 1560u, 1562u, 1700u, 2249u, 2950u, 3220u, 3802u, 3904u,
        // arrays
        1000u, 1001u, 1005u, 1007u, 1009u, 1015u, 1016u, 1017u, 1021u, 1022u, 1028u, 1041u, 1115u,
        1182u, 1183u, 1185u, 1187u, 1231u, 1270u, 1561u, 1563u, 2951u, 3221u, 3807u, 199u, 651u,
        775u, 791u, 1040u, 1010u, 1011u, 1012u}) {
    if (auto t = builtin_type(oid)) out.push_back(t);
  }
  auto text = builtin_type(25);
  auto int4 = builtin_type(23);
  auto mood = make(70001, "mood", TypeKind::Enum);
  auto label = make(70002, "label", TypeKind::Domain, text);
  auto short_label = make(70003, "short_label", TypeKind::Domain, label);
  auto posint = make(70004, "posint", TypeKind::Domain, int4);
  out.push_back(mood);
  out.push_back(make(70005, "citext", TypeKind::Simple));
  out.push_back(short_label);
  out.push_back(posint);
  out.push_back(make(70006, "ltree", TypeKind::Simple));
  out.push_back(make(70007, "_mood", TypeKind::Array, mood));
  out.push_back(make(70008, "_posint", TypeKind::Array, posint));
  out.push_back(make(70009, "_short_label", TypeKind::Array, short_label));
  out.push_back(make(70010, "int_list", TypeKind::Domain, builtin_type(1007)));
  out.push_back(make(70011, "_unknown_element", TypeKind::Array, nullptr));
  return out;
}

const std::vector<TypePtr>& types() {
  static const std::vector<TypePtr> t = build_types();
  return t;
}

void msg(std::vector<std::uint8_t>& out, char type, const std::vector<std::uint8_t>& body) {
  out.push_back(static_cast<std::uint8_t>(type));
  append_be32(out, static_cast<std::uint32_t>(body.size() + 4));
  out.insert(out.end(), body.begin(), body.end());
}

// What a server says to a start-up, a prepare of one column of `oid` and a query giving one row.
std::vector<std::uint8_t> script(std::uint32_t oid, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> b;
  append_be32(b, 0);
  msg(out, 'R', b);
  msg(out, 'Z', {'I'});
  msg(out, '1', {});
  b.clear();
  append_be16(b, 0);
  msg(out, 't', b);
  b = {0, 1, 'v', 0};
  append_be32(b, 0);
  append_be16(b, 0);
  append_be32(b, oid);
  append_be16(b, 0xFFFF);
  append_be32(b, 0xFFFFFFFF);
  append_be16(b, 1);
  msg(out, 'T', b);
  msg(out, 'Z', {'I'});
  msg(out, '2', {});
  b = {0, 1};
  append_be32(b, static_cast<std::uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  msg(out, 'D', b);
  msg(out, 'C', {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0});
  msg(out, 'Z', {'I'});
  return out;
}

asio::awaitable<void> through_row(std::uint32_t oid, std::vector<std::uint8_t> payload) {
  ConnectConfig config;
  config.user = "fuzz";
  config.database = "fuzz";
  auto stream = std::make_unique<MemoryStream>(script(oid, payload));
  auto conn = co_await Connection::start(std::move(stream), std::move(config));
  if (!conn) co_return;
  auto st = co_await (*conn)->prepare("SELECT v");
  if (!st) co_return;
  std::size_t sink = 0;
  RowHandler handler = [&](const DataRowView& row) {
    auto cell = extract_pg_cell(row, 0, *row.column(0).type);
    if (cell) {
      sink += cell->display_text().size();
    } else {
      sink += cell.error().message.size();
    }
    return RowControl::Continue;
  };
  auto q = co_await (*conn)->query(*st, {}, handler);
  (void)q;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto& all = types();
  const PgType& type = *all[data[0] % all.size()];
  const bool row_path = (data[1] & 1) != 0;
  // Exactly the payload's size: a read past it is a heap overflow the sanitizer reports.
  auto exact = std::make_unique<std::uint8_t[]>(size - 2);
  std::copy(data + 2, data + size, exact.get());
  std::span<const std::uint8_t> payload(exact.get(), size - 2);

  auto cell = UniversalPgCell::decode(type, payload);
  if (cell) {
    std::string text = cell->value().display_text();
    (void)text;
    (void)map_pg_type(type);
  }

  if (row_path && builtin_type(type.oid)) {
    asio::io_context io;
    asio::co_spawn(io,
                   through_row(type.oid, std::vector<std::uint8_t>(payload.begin(), payload.end())),
                   asio::detached);
    io.run();
  }
  return 0;
}
