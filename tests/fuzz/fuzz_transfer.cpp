// libFuzzer entry point: one transfer per input; a broken rule aborts with
// the scenario and the rules it broke.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> broken = k4950::fuzz::RunInput(data, size);
  if (broken.empty()) return 0;
  std::fprintf(stderr, "\n%s\n", k4950::fuzz::Describe(k4950::fuzz::Decode(data, size)).c_str());
  for (const std::string& rule : broken) std::fprintf(stderr, "broken: %s\n", rule.c_str());
  std::abort();
}
