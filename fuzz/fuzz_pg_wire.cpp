// Feeds arbitrary bytes to the PostgreSQL wire client as everything the server says, during
// start-up (with authentication) and then during a prepare, a row stream, an execute and a simple
// query. Every run must end in a value or a clean error: no crash, no hang, no read past a
// message.
//
// Input: byte 0 chooses how many bytes each read returns; byte 1 bit 0 gives the client a
// password, bit 1 gives the stream channel-binding data; the rest is the server's byte stream.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../core/drivers/postgres/src/wire/connection.hpp"

namespace {

using namespace tw::postgres::wire;

asio::awaitable<void> session(std::vector<std::uint8_t> server, std::size_t chunk, bool password,
                              bool binding) {
  auto stream = std::make_unique<MemoryStream>(std::move(server), chunk);
  if (binding) stream->set_channel_binding(std::vector<std::uint8_t>(32, 0x42));
  ConnectConfig config;
  config.user = "fuzz";
  config.database = "fuzz";
  if (password) config.password.emplace(std::string_view("secret"));
  // Iterations cost time, not safety; keep runs fast.
  config.max_scram_iterations = 64;
  auto conn = co_await Connection::start(std::move(stream), std::move(config));
  if (!conn) co_return;
  Connection& c = **conn;

  std::size_t sink = 0;
  RowHandler handler = [&](const DataRowView& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (auto v = row.raw(i)) {
        for (auto b : *v) sink += b;
      }
    }
    return sink % 7 == 3 ? RowControl::Stop : RowControl::Continue;
  };
  auto st = co_await c.prepare("SELECT $1::text");
  if (st) {
    const Param p{std::string_view("x"), Format::Text};
    auto q = co_await c.query(*st, std::span<const Param>(&p, 1), handler, 3);
    (void)q;
    auto e = co_await c.execute(*st, std::span<const Param>(&p, 1));
    (void)e;
  }
  c.queue_simple_query("ROLLBACK");
  if (sink % 2 == 0) co_await c.send_queued();
  auto s = co_await c.simple_query("SELECT 1");
  (void)s;
  if (st) {
    auto all = co_await c.query_all(*st);
    (void)all;
  }
  co_await c.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t chunk = data[0] == 0 ? 1 << 16 : data[0];
  bool password = (data[1] & 1) != 0;
  bool binding = (data[1] & 2) != 0;
  std::vector<std::uint8_t> server(data + 2, data + size);
  asio::io_context io;
  asio::co_spawn(io, session(std::move(server), chunk, password, binding), asio::detached);
  io.run();
  return 0;
}
