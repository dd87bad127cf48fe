#include "tw/net/runtime.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

namespace tw::net {

Result<asio::thread_pool*> shared_runtime() {
  struct Holder {
    asio::thread_pool* pool = nullptr;
    std::string error;
  };
  // Built once, never torn down: threads of a pool that is destroyed during process exit could
  // still be running work of the host.
  static const Holder holder = [] {
    Holder h;
    try {
      unsigned n = std::max(2u, std::thread::hardware_concurrency());
      h.pool = std::make_unique<asio::thread_pool>(n).release();
    } catch (const std::exception& e) {
      h.error = e.what();
    }
    return h;
  }();
  if (holder.pool == nullptr) {
    return fail(ErrorCode::Internal, "asynchronous runtime unavailable: " + holder.error);
  }
  return holder.pool;
}

}  // namespace tw::net
