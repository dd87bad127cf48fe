#include "tw/core/std_streams.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace tw {

void use_binary_std_streams() noexcept {
#ifdef _WIN32
  // The mode belongs to the descriptor, under the C streams (stdin, stdout, stderr) as well.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
#endif
}

}  // namespace tw
