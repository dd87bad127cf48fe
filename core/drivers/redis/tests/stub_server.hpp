#pragma once

// A scripted TCP peer on 127.0.0.1 for driver tests: each accepted connection is handed to a
// handler on a thread of its own. Commands are read with the driver's own RESP decoder.

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tw/net/runtime.hpp"
#include "tw/redis/resp.hpp"

namespace tw::testing {

// Helpers of the component's tests, written in its own names.
using namespace tw::redis;

// Reads RESP from a blocking socket.
class SocketRespReader final : public RespReader {
 public:
  explicit SocketRespReader(asio::ip::tcp::socket& socket) : socket_(socket) {}

  Result<std::span<const std::uint8_t>> fill_buffer() override {
    if (begin_ == end_) {
      std::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(buffer_), ec);
      if (ec == asio::error::eof) return std::span<const std::uint8_t>{};
      if (ec) return fail(ErrorCode::TransportFailed, ec.message());
      begin_ = 0;
      end_ = n;
    }
    return std::span<const std::uint8_t>(buffer_.data() + begin_, end_ - begin_);
  }
  void consume(std::size_t n) override { begin_ += n; }

 private:
  asio::ip::tcp::socket& socket_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// One command as a list of arguments; empty when the peer closed or sent something else.
inline std::vector<std::string> read_command(SocketRespReader& reader) {
  RespBudget budget;
  auto value = read_resp_value(reader, budget);
  std::vector<std::string> args;
  if (!value) return args;
  if (const auto* array = value->get_if<RespValue::Array>()) {
    for (const auto& item : array->items) {
      const auto* bulk = item.get_if<RespValue::Bulk>();
      args.push_back(bulk != nullptr && bulk->bytes ? *bulk->bytes : std::string());
    }
  }
  return args;
}

inline void send(asio::ip::tcp::socket& socket, std::string_view bytes) {
  std::error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

// Blocks until the peer closes the connection (or resets it).
inline void wait_for_close(asio::ip::tcp::socket& socket) {
  std::array<char, 4096> sink;
  std::error_code ec;
  while (!ec) socket.read_some(asio::buffer(sink), ec);
}

class StubServer {
 public:
  using Handler = std::function<void(asio::ip::tcp::socket&, int index)>;

  explicit StubServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~StubServer() {
    stopping_ = true;
    // Wake the blocking accept with a connection of our own.
    {
      asio::io_context wake_context;
      asio::ip::tcp::socket wake(wake_context);
      std::error_code ec;
      wake.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    accept_thread_.join();
    for (auto& t : connection_threads_) t.join();
  }

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

  // Commands recorded by handlers that call record().
  void record(std::vector<std::string> command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  std::vector<std::vector<std::string>> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  void accept_loop() {
    for (;;) {
      asio::ip::tcp::socket socket(context_);
      std::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_ || ec) return;
      const int index = connections_++;
      connection_threads_.emplace_back(
          [this, index](asio::ip::tcp::socket s) {
            handler_(s, index);
            std::error_code ignored;
            s.close(ignored);
          },
          std::move(socket));
    }
  }

  Handler handler_;
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::vector<std::thread> connection_threads_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> commands_;
};

}  // namespace tw::testing
