#pragma once

// SecretBuffer: a fixed-capacity buffer for secrets that is never reallocated and is wiped when
// released; and secure_wipe for other memory that held one.

#include <cstddef>
#include <memory>
#include <string_view>

namespace tw {

// Holds a secret (a password, a URL with a password) in a buffer of fixed capacity that is
// never reallocated and is overwritten when the secret is released.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::string_view value);  // capacity = value.size()
  explicit SecretBuffer(std::size_t capacity);
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  ~SecretBuffer();

  // Appends within the capacity; returns false (and appends nothing) when it would not fit.
  bool append(std::string_view bytes) noexcept;
  std::string_view view() const noexcept { return {data_.get(), size_}; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  // Overwrites the contents and empties the buffer (capacity stays).
  void wipe() noexcept;

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites memory in a way the compiler does not remove.
void secure_wipe(void* p, std::size_t n) noexcept;

}  // namespace tw
