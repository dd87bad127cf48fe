#include "tw/net/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "os_text.hpp"
#include "tw/net/connect.hpp"

namespace tw::net {
namespace {

using namespace std::chrono_literals;

asio::thread_pool& pool() {
  return *shared_runtime().value();
}

TEST(Runtime, IsSharedAndRunsBlockingCalls) {
  auto a = shared_runtime();
  auto b = shared_runtime();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  auto answer = []() -> asio::awaitable<Result<int>> { co_return 42; };
  EXPECT_EQ(block_on(pool(), answer()).value(), 42);
}

TEST(Runtime, CompleteWithinReportsWhetherTheStepFinishedInTime) {
  auto wait_for = [](std::chrono::milliseconds d, bool* finished) -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    auto [ec] = co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    *finished = !ec;
  };
  auto race = [&](std::chrono::milliseconds step, std::chrono::milliseconds limit,
                  bool* finished) -> asio::awaitable<bool> {
    co_return co_await complete_within(wait_for(step, finished), limit);
  };
  bool finished = false;
  EXPECT_TRUE(block_on(pool(), race(1ms, 5s, &finished)));
  EXPECT_TRUE(finished);
  EXPECT_FALSE(block_on(pool(), race(10s, 20ms, &finished)));
  EXPECT_FALSE(finished);  // the slow step was cancelled, not left running
}

TEST(Runtime, RefusedConnectIsNotATimeout) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  auto r = block_on(pool(), connect_tcp("127.0.0.1", port, 10s));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::TransportFailed);
  EXPECT_EQ(r.error().message, tw::testing::refused_connection_text());
}

TEST(Runtime, ConnectsToAListener) {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto r = block_on(pool(), connect_tcp("localhost", a.local_endpoint().port(), 10s));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->is_open());
}

}  // namespace
}  // namespace tw::net
