/*
 * Copies the arguments into strings of their own and writes text through stdio by length, byte for
 * byte.
 */
#include "os/program_text.h"

namespace k4950::os {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool WriteToConsole(int, std::string_view) { return false; }

void WriteText(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace k4950::os
