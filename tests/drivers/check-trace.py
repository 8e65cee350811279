#!/usr/bin/env python3
"""What the emulated devices saw of k4950's line, from QEMU's trace.

    check-trace.py TRACE FILE

TRACE is QEMU's log of the trace events serial_write,
serial_update_parameters and usb_serial_* from a run of
tests/drivers/guest-init.sh; FILE is the backup that its line checks
download. Each line check runs between two marks that guest-probe leaves on
the port: 1200 baud, 7 data bits, even parity, 2 stop bits, RTS/CTS and
XON/XOFF on, before; the same at 2400 after. Between them:

16550 (the 8250 driver): the registers that the driver wrote. The 16550's
events do not say which UART they are for; the guest's console is the only
other one, and it is silent while a check runs. Every byte written to the
transmitter while the divisor latch is off must have gone out at 14400
baud, 8N1, with DTR and RTS up in the modem control register, and they must
be the download as the protocol sends it: probes '+', 'D', FILE, one '#'.

FTDI (ftdi_sio): the control requests of the device whose rate was set to
1200. From the first rate near 14400 to the first drop of DTR (the close),
the device must have run at that rate, 8N1, no flow control, with DTR and
RTS up; and the device must have been told to leave the mark's settings.

Prints what it found; exits 1 when a check fails.
"""
import re
import sys

LINE_BAUD = 14400
TOLERANCE = LINE_BAUD // 50  # what k4950 takes as the rate it asked for
MARK_BEFORE, MARK_AFTER = 1200, 2400
MARK_FRAME = ("E", 7, 2)
LCR, MCR, THR = 3, 4, 0
DLAB, DTR, RTS = 0x80, 0x01, 0x02
FTDI_SET_MODEM_CTRL = 0x4001  # vendor request 1, host to device
FTDI_SET_DTR_MASK, FTDI_SET_RTS_MASK = 0x100, 0x200

SERIAL_WRITE = re.compile(r"serial_write write addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
SERIAL_PARAMS = re.compile(
    r"serial_update_parameters baudrate=(\d+) parity='(.)' data=(\d+) stop=(\d+)")
USB_BAUD = re.compile(r"usb_serial_set_baud dev (\d+:\d+) baud rate (\d+)")
USB_DATA = re.compile(
    r"usb_serial_set_data dev (\d+:\d+) parity (.), data bits (\d+), stop bits (\d+)")
USB_FLOW = re.compile(r"usb_serial_set_flow_control dev (\d+:\d+) flow control (\d+)")
USB_CONTROL = re.compile(
    r"usb_serial_handle_control dev (\d+:\d+) got control 0x([0-9a-f]+), value 0x([0-9a-f]+)")

failures = []


def check(ok, text):
    print(("  ok: " if ok else "  FAILED: ") + text)
    if not ok:
        failures.append(text)
    return ok


def near_line_rate(baud):
    return abs(baud - LINE_BAUD) <= TOLERANCE


def describe_frame(frame):
    baud, parity, data, stop = frame
    return f"{baud} baud, parity {parity}, {data} data bits, {stop} stop bit{'s' * (stop > 1)}"


def uart_window(lines):
    """The 16550's writes between the marks, each with the settings and the
    modem lines in force: (byte, frame, mcr); and the frame of the mark."""
    lcr = 0
    inside = False
    mark = None
    frame = None
    mcr = None
    written = []
    mcr_after = []
    for line in lines:
        params = SERIAL_PARAMS.search(line)
        if params:
            frame = (int(params[1]), params[2], int(params[3]), int(params[4]))
            if not inside and frame[0] == MARK_BEFORE:
                inside, mark = True, frame
            elif inside and frame[0] == MARK_AFTER:
                return written, mark, mcr_after
            continue
        write = SERIAL_WRITE.search(line)
        if not write:
            continue
        register, value = int(write[1], 16), int(write[2], 16)
        if register == LCR:
            lcr = value
        if not inside:
            continue
        if register == MCR:
            mcr = value
            if written:
                mcr_after.append(value)
        elif register == THR and not lcr & DLAB:
            written.append((value, frame, mcr))
            mcr_after = []
    return (written, mark, mcr_after) if inside else (None, None, None)


def check_uart(lines, backup):
    print("16550 (8250 driver), from QEMU's serial_write and serial_update_parameters:")
    written, mark, mcr_after = uart_window(lines)
    if not check(written is not None, "a line check between the marks"):
        return
    check(mark[1:] == MARK_FRAME, f"the port was left at {describe_frame(mark)}")
    if not check(bool(written), f"{len(written)} bytes written to the transmitter"):
        return
    frames = {frame for _, frame, _ in written}
    check(frames == {(LINE_BAUD, "N", 8, 1)},
          "every byte went out at " + " or ".join(sorted(describe_frame(f) for f in frames)))
    up = [mcr is not None and mcr & (DTR | RTS) == DTR | RTS for _, _, mcr in written]
    check(all(up), f"DTR and RTS up for {sum(up)} of the {len(written)} bytes")
    data = bytes(byte for byte, _, _ in written)
    probes = len(data) - len(data.lstrip(b"+"))
    expected = b"+" * probes + b"D" + backup + b"#"
    check(probes >= 5 and data == expected,
          f"the bytes: {probes} probes '+', 'D', the backup's {len(backup)} bytes, one '#'"
          if data == expected else
          f"the bytes differ from probes, 'D', the backup and '#' (first {data[:16]!r})")
    check(any(not value & (DTR | RTS) for value in mcr_after),
          "DTR and RTS dropped after the last byte (the close, HUPCL)")


def ftdi_events(lines):
    for line in lines:
        for kind, pattern in (("baud", USB_BAUD), ("data", USB_DATA), ("flow", USB_FLOW),
                              ("control", USB_CONTROL)):
            found = pattern.search(line)
            if found:
                yield kind, found[1], found.groups()[1:]
                break


def check_ftdi(lines):
    print("FTDI (ftdi_sio), from QEMU's usb_serial_* events:")
    device = None
    events = []
    for kind, dev, fields in ftdi_events(lines):
        if device is None:
            if kind == "baud" and int(fields[0]) == MARK_BEFORE:
                device = dev
            continue
        if dev != device:
            continue
        if kind == "baud" and int(fields[0]) == MARK_AFTER:
            break
        events.append((kind, fields))
    else:
        check(False, "a line check between the marks")
        return
    print(f"  the adapter marked: dev {device}")
    data = [(f[0], int(f[1]), int(f[2])) for kind, f in events if kind == "data"]
    flows = [int(f[0]) for kind, f in events if kind == "flow"]
    check(MARK_FRAME in data and any(flows),
          "the mark's settings reached it (7 data bits, even parity, 2 stop bits, flow control)")

    state = {"baud": None, "data": None, "flow": None, "dtr": 0, "rts": 0}
    held = None  # the state at the start of the hold, then each change in it
    changes = []
    for kind, fields in events:
        if kind == "baud":
            state["baud"] = int(fields[0])
        elif kind == "data":
            state["data"] = (fields[0], int(fields[1]), int(fields[2]))
        elif kind == "flow":
            state["flow"] = int(fields[0])
        elif int(fields[0], 16) == FTDI_SET_MODEM_CTRL:
            value = int(fields[1], 16)
            if value & FTDI_SET_DTR_MASK:
                state["dtr"] = value & 1
            if value & FTDI_SET_RTS_MASK:
                state["rts"] = (value >> 1) & 1
        else:
            continue
        if held is None and state["baud"] is not None and near_line_rate(state["baud"]):
            held = dict(state)
            continue
        if held is not None:
            if not state["dtr"]:
                break
            changes.append(dict(state))
    if not check(held is not None, "its rate set near 14400 baud"):
        return
    last = changes[-1] if changes else held
    check(near_line_rate(last["baud"]), f"{last['baud']} baud while held")
    check(last["data"] == ("N", 8, 1), f"frame while held: {last['data']}")
    check(last["flow"] == 0, f"flow control while held: {last['flow']} (0: none)")
    up = all(s["dtr"] and s["rts"] for s in [held] + changes)
    check(up and state["dtr"] == 0,
          "DTR and RTS up from the rate's setting until the close dropped DTR"
          if up else "DTR or RTS down while held")
    moved = [s["baud"] for s in changes if not near_line_rate(s["baud"])]
    check(not moved, "the rate stayed near 14400 baud while held" if not moved
          else f"the rate moved to {moved} while held")


def main():
    if len(sys.argv) != 3:
        print(__doc__.splitlines()[2].strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], errors="replace") as trace:
        lines = trace.read().splitlines()
    with open(sys.argv[2], "rb") as backup:
        data = backup.read()
    check_uart(lines, data)
    check_ftdi(lines)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
