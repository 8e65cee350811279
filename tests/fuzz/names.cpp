// Names of the operations, for the reports of broken rules.
#include "tests/fixtures/names.h"
#include "tests/fuzz/harness.h"

namespace k4950::fuzz {

const char* OpName(Op op) {
  switch (op) {
    K4950_NAME_CASE(Op, Write)
    K4950_NAME_CASE(Op, Flush)
    K4950_NAME_CASE(Op, Transmit)
    K4950_NAME_CASE(Op, Read)
    K4950_NAME_CASE(Op, Wait)
    K4950_NAME_CASE(Op, Close)
    K4950_NAME_CASE(Op, FileWrite)
    K4950_NAME_CASE(Op, FileRead)
    K4950_NAME_CASE(Op, FileRewind)
    K4950_NAME_CASE(Op, FileCommit)
    K4950_NAME_CASE(Op, FileClose)
  }
  return "?";
}

}  // namespace k4950::fuzz
