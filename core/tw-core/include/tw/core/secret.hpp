#pragma once

// SecretBuffer: a fixed-capacity buffer for secrets that is never reallocated and is wiped when
// released; WipingAllocator (and WipedString) for containers that hold secrets and may grow;
// secure_wipe and wipe_string for other memory that held one.

#include <cstddef>
#include <memory>
#include <string>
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

// Overwrites all of a string's buffer, its spare capacity included (where a longer text it held
// before may linger), and empties it. The buffer is not given back.
void wipe_string(std::string& s) noexcept;

// An allocator that overwrites every block before giving it back, so that a container holding a
// secret leaves no copy behind when it grows (each outgrown block is released) or goes away.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <class U>
  constexpr WipingAllocator(const WipingAllocator<U>&) noexcept {}

  [[nodiscard]] T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  constexpr bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A text that may hold a secret and may grow, such as a file read whole.
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace tw
