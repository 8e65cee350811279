// k4950-pc-config: the desktop dialog.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/config_app.h"
#include "os/standard_descriptors.h"

int main(int argc, char** argv) {
  // Before the toolkit or a port opens anything: with standard error closed,
  // the next descriptor opened would become standard error, and the
  // toolkit's warnings would be written into whatever that is, a port or a
  // backup file among them.
  if (!k4950::os::EnsureStandardDescriptors()) {
    std::fprintf(stderr, "k4950-pc-config: a closed standard descriptor could not be opened: %s\n",
                 std::strerror(errno));
    return 1;
  }
  // A warning written to a pipe whose reader has gone must not end the
  // program in the middle of a transfer.
  std::signal(SIGPIPE, SIG_IGN);
  return RunConfigApp(argc, argv);
}
