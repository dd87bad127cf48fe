#pragma once

// The trusted roots of the Windows certificate store, for the platform trust-store reader.

#include <cstdint>
#include <string>
#include <vector>

namespace tw::net {

#ifdef _WIN32
// Appends the DER of every certificate in the ROOT stores of the current user and of the local
// machine that is valid for every use or whose enhanced key usages include server
// authentication. A store that cannot be opened contributes nothing; the reason goes to `errors`.
void append_windows_root_store(std::vector<std::vector<std::uint8_t>>& certificates,
                               std::vector<std::string>& errors);
#endif

}  // namespace tw::net
