#pragma once

// UUID version 7 (time-ordered) in its canonical lower-case text form.

#include <string>

namespace tw {

// A version-7 UUID in the canonical lower-case 36-character form: 48-bit Unix milliseconds,
// version 7, variant 10, random bits from the system's CSPRNG. Values made in one process are
// strictly increasing, also across threads.
std::string uuid_v7();

}  // namespace tw
