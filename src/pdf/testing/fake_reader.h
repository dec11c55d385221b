// The platform part of the stand-in reader (fake_reader.cpp): the
// misbehaviours and the report that each system does its own way
// (fake_reader_posix.cpp, fake_reader_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace quorvel::pdf::testing {

// Ends the process as a crash by SIGSEGV (an access violation on Windows)
// does, even where a sanitizer would catch it and exit.
[[noreturn]] void Crash();
// Waits for ever, using no CPU time.
[[noreturn]] void Hang();
// What the reader process sees of itself, as page 1 of "inspect ARGUMENT".
std::string Inspect(std::string_view argument);

}  // namespace quorvel::pdf::testing
