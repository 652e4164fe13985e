/* bench_pty_answer: the smallest program that answers on a terminal, the
 * peer of bench_pty. It puts its terminal in raw mode, writes 1 KB at once
 * (its "menu"), then answers every read of key bytes with 1 KB, until end
 * of input or SIGTERM. */
#include <termios.h>
#include <unistd.h>

int main(void) {
  static char screen[1024];
  char keys[64];
  struct termios t;
  int i;
  for (i = 0; i < (int)sizeof screen; ++i) screen[i] = (char)('A' + i % 26);
  screen[sizeof screen - 1] = '$';
  if (tcgetattr(0, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
  }
  if (write(1, screen, sizeof screen) < 0) return 1;
  while (read(0, keys, sizeof keys) > 0) {
    if (write(1, screen, sizeof screen) < 0) return 1;
  }
  return 0;
}
