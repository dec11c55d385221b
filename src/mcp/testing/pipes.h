// Pipes between a test and the stdio transport, on C runtime descriptors,
// with the platform's calls kept out of the tests (pipes_<platform>.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace quorvel::mcp::testing {

// A pipe in binary mode: fds[0] reads, fds[1] writes. False on failure.
bool MakePipe(int fds[2]);
// Writes all of `data`; false when the reading end is gone.
bool WriteAll(int fd, std::string_view data);
// Reads what is there, blocking until something is: the count, 0 at the end,
// negative on failure.
long ReadSome(int fd, char* buf, size_t cap);
// Whether ReadSome would return at once (data or the end) within `timeout`.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);
void Close(int fd);
// Makes writing to a pipe without a reader fail instead of ending the process,
// as the program does.
void IgnoreBrokenPipe();

}  // namespace quorvel::mcp::testing
