#pragma once

// <windows.h> for the few files that call the Windows API, without the min and max macros and
// the parts of the API nothing here uses. Include it only under _WIN32.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
