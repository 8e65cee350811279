// The rule that decides whether a Win32 port took the line settings, on
// both sides: wine's ports on a pseudo-terminal, which take the call and
// report a rate of their own, pass; a real driver that refuses 14400, or
// keeps another rate or framing, is refused with what it kept.
#include <gtest/gtest.h>

#include "serial/win32_line_check.h"

namespace k4950::testing {
namespace {

using serial::SettingsNotTaken;

// What wine 8 reports for a pseudo-terminal: the rates that Linux has
// constants for, up to 115200.
constexpr DWORD kWineSettable = BAUD_075 | BAUD_110 | BAUD_134_5 | BAUD_150 | BAUD_300 | BAUD_600 |
                                BAUD_1200 | BAUD_1800 | BAUD_2400 | BAUD_4800 | BAUD_9600 |
                                BAUD_19200 | BAUD_38400 | BAUD_57600 | BAUD_115200;
// A UART driver (serial.sys) and a USB adapter's.
constexpr DWORD kUartSettable = kWineSettable | BAUD_7200 | BAUD_14400;
constexpr DWORD kUsbSettable = BAUD_USER | BAUD_9600 | BAUD_115200;

DCB Line(DWORD rate) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = rate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fBinary = TRUE;
  return dcb;
}

struct CheckCase {
  const char* name;
  DCB applied;
  bool setSucceeded;
  std::optional<DWORD> settable;
  std::optional<std::string> kept;  // nothing: taken
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class LineCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(LineCheck, TakesWhatCarriesTheLineAndNamesWhatWasKept) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(SettingsNotTaken(c.applied, c.setSucceeded, c.settable), c.kept);
}

DCB With(DCB dcb, void (*change)(DCB&)) {
  change(dcb);
  return dcb;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LineCheck,
    ::testing::Values(
        CheckCase{"EverythingTook", Line(14400), true, kUartSettable, std::nullopt},
        CheckCase{"EverythingTookButTheModemLines", Line(14400), false, kUartSettable,
                  std::nullopt},
        // Wine on a pseudo-terminal: the call succeeds, 38400 reads back,
        // and the driver says it cannot set 14400.
        CheckCase{"WinesPseudoTerminal", Line(38400), true, kWineSettable, std::nullopt},
        // A driver that refuses 14400 keeps its rate: refused however it
        // answered, and whatever it says it can set.
        CheckCase{"RefusedAsNotSupported", Line(9600), false, kWineSettable,
                  std::string("9600 baud")},
        CheckCase{"RefusedByAUart", Line(9600), false, kUartSettable, std::string("9600 baud")},
        // One that claims it can and did not, or says nothing of its rates.
        CheckCase{"KeptByAUsbAdapterThatSaysItCan", Line(9600), true, kUsbSettable,
                  std::string("9600 baud")},
        CheckCase{"KeptWithoutItsRatesKnown", Line(38400), true, std::nullopt,
                  std::string("38400 baud")},
        // Framing and flow control read back as asked, always.
        CheckCase{"SevenDataBitsOnWine", With(Line(38400), [](DCB& d) { d.ByteSize = 7; }), true,
                  kWineSettable, std::string("7 data bits")},
        CheckCase{"EvenParityAndTwoStopBits",
                  With(Line(14400),
                       [](DCB& d) {
                         d.Parity = EVENPARITY;
                         d.StopBits = TWOSTOPBITS;
                       }),
                  false, kUartSettable, std::string("even parity, 2 stop bits")},
        CheckCase{"FlowControlKept",
                  With(Line(9600),
                       [](DCB& d) {
                         d.fOutxCtsFlow = TRUE;
                         d.fInX = TRUE;
                       }),
                  false, kUartSettable,
                  std::string("9600 baud, CTS flow control, XON/XOFF flow control")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::testing
