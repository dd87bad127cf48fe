# Cross-compiling for 64-bit x86 Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread needs), running the built programs under Wine (ctest, the test host programs).
#
# Libraries built for the target (OpenSSL, GoogleTest, the Asio headers) are found under the
# directories given in CMAKE_FIND_ROOT_PATH on the command line; scripts/build-windows.sh
# prepares them and passes that list. The programs run in the Wine prefix TW_WINEPREFIX
# (wineprefix/ in the build tree unless given), with Wine's own diagnostics off so that what a
# test sees on standard error is the program's.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TW_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package puts its loader beside its server in /usr/lib/wine; the wine package
# adds /usr/bin/wine64.
find_program(TW_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT TW_WINEPREFIX)
  set(TW_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
if(TW_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${TW_WINEPREFIX} WINEDEBUG=-all ${TW_WINE64})
endif()
