#pragma once

// The connect operation with its time limits as parameters, so that tests can shorten them;
// the driver's public entry points always use the defaults.

#include <chrono>

#include "tw/redis/driver.hpp"

namespace tw::redis {

struct RedisTimeouts {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(10);
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
  std::chrono::steady_clock::duration prefer_handshake = std::chrono::seconds(5);
  std::chrono::steady_clock::duration command = std::chrono::seconds(30);
};

asio::awaitable<Result<RedisDriver>> connect_redis(RedisConnectOptions options,
                                                   RedisTimeouts timeouts);

}  // namespace tw::redis
