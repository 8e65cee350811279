/* What the guest of scripts/driver-tests asks its serial drivers and its
 * kernel, beside what k4950 itself says: busybox's stty cannot read or set a
 * rate given as a number (termios2, BOTHER), nor show the modem lines.
 *
 *   guest-probe line DEVICE BAUD SECONDS
 *       waits (up to SECONDS) until DEVICE runs at BAUD, as another program
 *       that holds it sets it, then prints the line as the driver holds it:
 *       "ispeed=14400 ospeed=14400 csize=8 parenb=0 cstopb=0 crtscts=0
 *        clocal=1 ixon=0 ixoff=0 icanon=0 echo=0 opost=0 dtr=1 rts=1"
 *   guest-probe mark DEVICE BAUD
 *       leaves DEVICE at BAUD with everything else as the instrument's line
 *       must not be (7 data bits, even parity, 2 stop bits, RTS/CTS and
 *       XON/XOFF on; HUPCL, CLOCAL) and closes it. The device model on the
 *       host sees these settings, which mark where a check begins and ends
 *       in its trace, and the program under test must undo every one
 *   guest-probe crng
 *       "ready" or "not ready": whether the kernel's random numbers can be
 *       had without waiting (getrandom with GRND_NONBLOCK, which never
 *       starts the wait it asks about)
 *
 * Every open is non-blocking (no wait for carrier) and never makes the
 * device a controlling terminal. Exit status 0, or 1 with the reason on
 * standard error. Built static, for an initramfs with no C library.
 */
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

static int Fail(const char* what, const char* device) {
  fprintf(stderr, "guest-probe: %s %s: %s\n", what, device, strerror(errno));
  return 1;
}

static int OpenDevice(const char* device) {
  return open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int Line(const char* device, unsigned baud, double seconds) {
  int fd = OpenDevice(device);
  if (fd < 0) return Fail("open", device);
  struct termios2 t;
  const double deadline = Now() + seconds;
  for (;;) {
    if (ioctl(fd, TCGETS2, &t) < 0) return Fail("TCGETS2", device);
    if (t.c_ospeed == baud) break;
    if (Now() > deadline) {
      fprintf(stderr, "guest-probe: %s still runs at %u baud, not %u\n", device, t.c_ospeed, baud);
      return 1;
    }
    const struct timespec step = {0, 5 * 1000 * 1000};
    nanosleep(&step, NULL);
  }
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) < 0) return Fail("TIOCMGET", device);
  const unsigned size = t.c_cflag & CSIZE;
  printf(
      "ispeed=%u ospeed=%u csize=%d parenb=%d cstopb=%d crtscts=%d clocal=%d ixon=%d ixoff=%d "
      "icanon=%d echo=%d opost=%d dtr=%d rts=%d\n",
      t.c_ispeed, t.c_ospeed,
      size == CS5   ? 5
      : size == CS6 ? 6
      : size == CS7 ? 7
                    : 8,
      !!(t.c_cflag & PARENB), !!(t.c_cflag & CSTOPB), !!(t.c_cflag & CRTSCTS),
      !!(t.c_cflag & CLOCAL), !!(t.c_iflag & IXON), !!(t.c_iflag & IXOFF), !!(t.c_lflag & ICANON),
      !!(t.c_lflag & ECHO), !!(t.c_oflag & OPOST), !!(lines & TIOCM_DTR), !!(lines & TIOCM_RTS));
  close(fd);
  return 0;
}

static int Mark(const char* device, unsigned baud) {
  int fd = OpenDevice(device);
  if (fd < 0) return Fail("open", device);
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) < 0) return Fail("TCGETS2", device);
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= BOTHER | CS7 | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL | HUPCL;
  t.c_iflag |= IXON | IXOFF;
  t.c_ispeed = t.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &t) < 0) return Fail("TCSETS2", device);
  close(fd);
  return 0;
}

static int Crng(void) {
  unsigned char byte;
  if (getrandom(&byte, 1, GRND_NONBLOCK) == 1) {
    puts("ready");
  } else if (errno == EAGAIN) {
    puts("not ready");
  } else {
    return Fail("getrandom", "");
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "line") == 0) {
    return Line(argv[2], (unsigned)strtoul(argv[3], NULL, 10), strtod(argv[4], NULL));
  }
  if (argc == 4 && strcmp(argv[1], "mark") == 0) {
    return Mark(argv[2], (unsigned)strtoul(argv[3], NULL, 10));
  }
  if (argc == 2 && strcmp(argv[1], "crng") == 0) return Crng();
  fputs("usage: guest-probe line DEVICE BAUD SECONDS | mark DEVICE BAUD | crng\n", stderr);
  return 2;
}
