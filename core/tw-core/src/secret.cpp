/*
 * Keeps secret bytes in buffers that are overwritten before their memory is given up. A
 * SecretBuffer has a fixed capacity and one owner: a move hands the memory over, while wipe, move
 * assignment and destruction clear the full capacity. wipe_string does the same for a std::string.
 */
#include "tw/core/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace tw {

void secure_wipe(void* p, std::size_t n) noexcept {
  // A plain memset ahead of a free may be optimized away; OPENSSL_cleanse is not.
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

void wipe_string(std::string& s) noexcept {
  // Growing to the capacity stays within the buffer (no allocation) and makes every byte of it
  // part of the text, so that all of it may be overwritten.
  s.resize(s.capacity());
  secure_wipe(s.data(), s.size());
  s.clear();
}

SecretBuffer::SecretBuffer(std::size_t capacity)
    : data_(capacity ? std::make_unique<char[]>(capacity) : nullptr), capacity_(capacity) {}

SecretBuffer::SecretBuffer(std::string_view value) : SecretBuffer(value.size()) {
  if (!value.empty()) std::memcpy(data_.get(), value.data(), value.size());
  size_ = value.size();
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // Must come before the move, which frees the old memory.
    secure_wipe(data_.get(), capacity_);
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBuffer::~SecretBuffer() {
  secure_wipe(data_.get(), capacity_);
}

bool SecretBuffer::append(std::string_view bytes) noexcept {
  // Written as a subtraction because size_ never exceeds capacity_, whereas adding the sizes could
  // wrap.
  if (bytes.size() > capacity_ - size_) return false;
  if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void SecretBuffer::wipe() noexcept {
  secure_wipe(data_.get(), capacity_);
  size_ = 0;
}

}  // namespace tw
