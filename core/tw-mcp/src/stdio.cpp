// The stdio transport: a bounded frame reader over file descriptor 0 and a whole-line writer
// to file descriptor 1 (unbuffered, so every reply leaves at once), both in binary mode.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "tw/core/json.hpp"
#include "tw/core/platform.hpp"
#include "tw/core/unicode.hpp"
#include "tw/mcp/protocol.hpp"
#include "tw/mcp/server.hpp"

namespace tw::mcp {

namespace {

constexpr std::size_t kReadLimit = kFrameLimit + 1;

// Reads standard input in blocks and hands out one line at a time, never holding more than
// the frame limit plus one byte of a line.
class FrameReader {
 public:
  explicit FrameReader(const std::atomic<bool>* stop) : stop_(stop) {}

  enum class Status { Frame, TooLong, End, Error };

  Status next(std::string& frame, std::string& error) {
    frame.clear();
    for (;;) {
      // Take from what is buffered up to a line feed or the read limit.
      const std::size_t want = kReadLimit - frame.size();
      const std::size_t avail = buffered_.size() - pos_;
      const std::size_t scan = avail < want ? avail : want;
      const void* lf = std::memchr(buffered_.data() + pos_, '\n', scan);
      if (lf != nullptr) {
        const std::size_t n = static_cast<const char*>(lf) - (buffered_.data() + pos_) + 1;
        frame.append(buffered_, pos_, n);
        pos_ += n;
        return Status::Frame;
      }
      frame.append(buffered_, pos_, scan);
      pos_ += scan;
      if (frame.size() >= kReadLimit) return skip_rest(error);
      if (!fill(error)) return Status::Error;
      if (eof_ && pos_ == buffered_.size()) return frame.empty() ? Status::End : Status::Frame;
    }
  }

 private:
  // Drops the rest of an over-long line, up to its line feed or the end of input.
  Status skip_rest(std::string& error) {
    for (;;) {
      const std::size_t avail = buffered_.size() - pos_;
      const void* lf = std::memchr(buffered_.data() + pos_, '\n', avail);
      if (lf != nullptr) {
        pos_ = static_cast<const char*>(lf) - buffered_.data() + 1;
        return Status::TooLong;
      }
      pos_ = buffered_.size();
      if (eof_) return Status::TooLong;
      if (!fill(error)) return Status::Error;
    }
  }

  bool fill(std::string& error) {
    if (eof_) return true;
    if (pos_ == buffered_.size()) {
      buffered_.clear();
      pos_ = 0;
    }
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n > 0) {
        buffered_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) {
        eof_ = true;
        return true;
      }
      if (platform::read_cut_short(errno)) {
        if (stop_ != nullptr && *stop_) {
          eof_ = true;
          return true;
        }
        continue;
      }
      error = std::strerror(errno);
      return false;
    }
  }

  const std::atomic<bool>* stop_;
  std::string buffered_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// One compact line, written whole and flushed (standard output is not buffered here).
bool write_json_line(const json::Value& value) {
  std::string line = value.dump();
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(1, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

json::Value error_reply(std::int32_t code, std::string message) {
  return JsonRpcResponse::fail(json::Value(), code, std::move(message)).to_value();
}

}  // namespace

StdioEnd run_mcp(McpServer& server, const std::atomic<bool>* stop) {
  // Frames are bytes: a "\r" or a 0x1A in them reaches the parser, and a reply ends in "\n".
  platform::use_binary_std_streams();
  FrameReader reader(stop);
  std::string frame;
  std::string error;
  for (;;) {
    if (stop != nullptr && *stop) return StdioEnd{};
    const auto status = reader.next(frame, error);
    if (status == FrameReader::Status::Error) {
      return StdioEnd{StdioEnd::Kind::ReadFailed, std::move(error)};
    }
    if (status == FrameReader::Status::End) return StdioEnd{};
    std::optional<json::Value> reply;
    if (status == FrameReader::Status::TooLong) {
      reply = error_reply(kInvalidRequest, "request exceeds " + std::to_string(kFrameLimit) +
                                               " byte stdio frame limit");
    } else if (auto fault = unicode::find_utf8_fault(frame)) {
      reply = error_reply(kParseError, "parse error: invalid UTF-8 frame: " + fault->to_string());
    } else if (unicode::is_blank(frame)) {
      continue;
    } else if (auto value = json::parse(frame)) {
      reply = server.handle_mcp_json_value(*value);
    } else {
      reply = error_reply(kParseError, "parse error: " + value.error().to_string());
    }
    if (reply && !write_json_line(*reply)) return StdioEnd{StdioEnd::Kind::WriteFailed, {}};
  }
}

}  // namespace tw::mcp
