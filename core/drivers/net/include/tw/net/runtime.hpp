#pragma once

// The asynchronous runtime of the network drivers, and the bridge from plain calls into it.
//
// A plain call drives one asynchronous operation to completion with block_on: a connect runs on a
// strand of a thread pool (the shared one unless the caller has its own), an operation of a
// connected driver on that driver's executor, while the calling thread waits on a future. The
// process-wide pool is built on the first PostgreSQL or Redis operation and lives as long as the
// process.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <concepts>
#include <optional>
#include <type_traits>

#include "tw/core/error.hpp"

namespace tw::net {

// The shared pool; an Internal error if it could not be built (then and on every later call).
[[nodiscard]] Result<asio::thread_pool*> shared_runtime();

// Runs `task` on `executor` and waits for its result. Never call it from a thread of the pool
// that runs the task: that thread would wait for itself.
template <class T>
T block_on(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(executor, std::move(task), asio::use_future).get();
  } else {
    // co_spawn's future wants a default-constructible result; Result<T> often is not.
    std::optional<T> result;
    auto run = [](asio::awaitable<T> t, std::optional<T>& out) -> asio::awaitable<void> {
      out.emplace(co_await std::move(t));
    };
    asio::co_spawn(executor, run(std::move(task), result), asio::use_future).get();
    return std::move(*result);
  }
}

// Runs `task` on a strand of its own on `pool`, so that the I/O objects it creates are never
// touched by two threads at once.
template <class T>
T block_on(asio::thread_pool& pool, asio::awaitable<T> task) {
  return block_on(asio::any_io_executor(asio::make_strand(pool.get_executor())), std::move(task));
}

// Runs `task` (a connect, typically) on a strand of its own on the shared pool; an error of the
// pool itself is returned as the task's.
template <class T>
Result<T> block_on(asio::awaitable<Result<T>> task) {
  auto pool = shared_runtime();
  if (!pool) return std::unexpected(std::move(pool.error()));
  return block_on(**pool, std::move(task));
}

// A connected driver: its operations run on the executor its connection belongs to.
template <class D>
concept DriverWithExecutor = requires(const D& d) {
  { d.executor() } -> std::convertible_to<asio::any_io_executor>;
};

// Runs `operation`, an operation of `driver` (`block_on(d, d.execute_query(sql))`), on the
// driver's executor and waits for its result.
template <DriverWithExecutor D, class T>
T block_on(const D& driver, asio::awaitable<T> operation) {
  return block_on(asio::any_io_executor(driver.executor()), std::move(operation));
}

}  // namespace tw::net
