// The program's words in and out, as UTF-8 whatever the system: its
// command-line arguments, and text written to a standard stream.
//
// On POSIX both are bytes, passed on as they are. On Windows the arguments
// come from the wide command line (the ANSI one cannot hold a name outside
// its code page: "café" may survive, "Иван" does not), and text for a
// console goes through WriteConsoleW, which shows every character whatever
// the console's code page; a pipe or a file gets the UTF-8 bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace k4950::os {

// The arguments the program was started with, argv[0] first.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Writes `text` to `stream` (stdout or stderr), after what was written to it
// before. Nothing is reported: output that cannot be written changes nothing.
void WriteText(std::FILE* stream, std::string_view text);

// Writes `text` to the console behind descriptor `fd` through WriteConsoleW,
// and says so; false, with nothing written, when `fd` is no console, and
// always on POSIX, whose terminals take the UTF-8 bytes as they are.
bool WriteToConsole(int fd, std::string_view text);

// As std::fprintf, through WriteText.
#ifdef __MINGW32__
__attribute__((format(gnu_printf, 2, 3)))
#else
__attribute__((format(printf, 2, 3)))
#endif
void Print(std::FILE* stream, const char* format, ...);

}  // namespace k4950::os
