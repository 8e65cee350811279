/*
 * Compares the DCB read back from the driver with the instrument's line, field by field, and joins
 * the differences into one text for the refusal message. The two helpers word codes that
 * SettingsNotTaken has already found to differ.
 */
#include "serial/win32_line_check.h"

#include "serial/serial_port.h"

namespace k4950::serial {

namespace {

std::string ParityText(BYTE parity) {
  switch (parity) {
    case ODDPARITY:
      return "odd parity";
    case EVENPARITY:
      return "even parity";
    case MARKPARITY:
      return "mark parity";
    case SPACEPARITY:
      return "space parity";
    // NOPARITY is filtered out by the caller, so only codes without a name here end up as a bare
    // number.
    default:
      return "parity " + std::to_string(parity);
  }
}

std::string StopBitsText(BYTE stopBits) {
  switch (stopBits) {
    case ONE5STOPBITS:
      return "1.5 stop bits";
    case TWOSTOPBITS:
      return "2 stop bits";
    default:
      return "stop bits " + std::to_string(stopBits);
  }
}

}  // namespace

std::optional<std::string> SettingsNotTaken(const DCB& applied, bool setCommStateSucceeded,
                                            std::optional<DWORD> settableBaud) {
  std::string kept;
  auto add = [&kept](const std::string& what) { kept += (kept.empty() ? "" : ", ") + what; };
  // An empty `settableBaud` makes this false, so the rate is then compared. With BAUD_9600 |
  // BAUD_19200 the mask gives 0 and a reported 38400 passes; with BAUD_USER added it is named.
  const bool rateOfItsOwn =
      setCommStateSucceeded && settableBaud && (*settableBaud & (BAUD_14400 | BAUD_USER)) == 0;
  if (applied.BaudRate != kBaudRate && !rateOfItsOwn) {
    add(std::to_string(applied.BaudRate) + " baud");
  }
  if (applied.ByteSize != 8) add(std::to_string(applied.ByteSize) + " data bits");
  if (applied.Parity != NOPARITY) add(ParityText(applied.Parity));
  if (applied.StopBits != ONESTOPBIT) add(StopBitsText(applied.StopBits));
  if (applied.fOutxCtsFlow) add("CTS flow control");
  if (applied.fOutxDsrFlow) add("DSR flow control");
  if (applied.fOutX || applied.fInX) add("XON/XOFF flow control");
  // An engaged optional means refusal to OpenPort, even if its text were empty.
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace k4950::serial
