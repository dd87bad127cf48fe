/*
 * Races socket work against timers in coroutines: one helper reports whether an operation beat its
 * limit, the other opens a TCP connection. The connector resolves the host, then tries the
 * addresses one after another in the resolver's order, each with a fresh socket and timer, and
 * returns the first that connects. If none does, the reason of the last attempt is reported.
 */
#include "tw/net/connect.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tw/net/error_text.hpp"

namespace tw::net {

using asio::use_awaitable;
using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> complete_within(asio::awaitable<void> op,
                                      std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto r = co_await (std::move(op) || timer.async_wait(as_tuple(use_awaitable)));
  // Index 0 is the slot of op; the branch that loses the race is cancelled.
  co_return r.index() == 0;
}

// The limit covers each address alone and not the resolving: three silent addresses at 5 seconds
// each take about 15 seconds.
asio::awaitable<Result<asio::ip::tcp::socket>> connect_tcp(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration timeout_per_address) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rec, results] =
      co_await resolver.async_resolve(host, std::to_string(port), as_tuple(use_awaitable));
  if (rec) co_return fail(ErrorCode::TransportFailed, error_text(rec));

  std::string last_error = "no address to connect to";
  for (const auto& entry : results) {
    asio::ip::tcp::socket socket(ex);
    asio::steady_timer timer(ex, timeout_per_address);
    // Both branches complete with a tuple: a refused connect is an error value, not an
    // exception that would end the race as if the timer had won.
    auto r = co_await (socket.async_connect(entry.endpoint(), as_tuple(use_awaitable)) ||
                       timer.async_wait(as_tuple(use_awaitable)));
    if (r.index() == 1) {
      last_error = "connection timed out";
      continue;
    }
    auto [ec] = std::get<0>(r);
    if (ec) {
      last_error = error_text(ec);
      continue;
    }
    // Without no_delay the connection still works, only with more latency, so a failure here is
    // not reported.
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return std::move(socket);
  }
  co_return fail(ErrorCode::TransportFailed, last_error);
}

}  // namespace tw::net
