#pragma once

// Reaches a driver's transport so tests can see which kind of stream a connect chose.

#include "redis_stream.hpp"
#include "tw/redis/driver.hpp"

namespace tw::redis {

struct RedisDriverTestAccess {
  static const RedisStream& stream(const RedisDriver& d) { return *d.stream_; }
};

}  // namespace tw::redis
