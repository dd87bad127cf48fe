#pragma once

// The standard streams as bytes. Windows' C runtime opens standard input, output and error in
// text mode, which writes every "\n" as "\r\n", reads "\r\n" as "\n" and ends input at a 0x1A
// byte; the program's output, its input and the MCP transport are exact bytes on every platform.

namespace tw {

// Puts standard input, output and error in binary mode (Windows); does nothing elsewhere, where
// they are bytes already. Call before the first read or write; a closed stream is left alone.
void use_binary_std_streams() noexcept;

}  // namespace tw
