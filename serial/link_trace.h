// The system link's own account of opening a port, for a support trace
// (k4950 --verbose): the device opened, the exclusive claim, the line
// settings as found and as the driver took them, the modem lines. Each step
// is one line of text, handed over on the thread that opens the port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace k4950::serial {

using LinkTrace = std::function<void(const std::string& step)>;

// What the system links share: each step noted to the trace, if there is
// one, and a refusal noted as the user will read it.
class TracedLink : public SerialLink {
 protected:
  explicit TracedLink(LinkTrace trace) : trace_(std::move(trace)) {}

  void Note(const std::string& step) const {
    if (trace_) trace_(step);
  }
  OpenResult Refused(OpenOutcome outcome, os::OsError error) const {
    Note("refused (error " + std::to_string(error.code) + "): " + error.text);
    OpenResult result;
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
  }

 private:
  const LinkTrace trace_;
};

}  // namespace k4950::serial
