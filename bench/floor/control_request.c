/* The least a command can do to have a running sampler play: a static C program that connects to
 * the sampler's socket, sends its arguments as one request line and waits for the answer. No
 * checks, no deadline, no C++ runtime: what is left is the cost of starting a process and of the
 * exchange, against which tolva-sampler-ctl is measured. The status is 0 when the answer is "ok".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (!runtime || argc < 2) return 2;
  snprintf(address.sun_path, sizeof address.sun_path, "%s/tolva-sampler/control", runtime);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  char line[512] = "";
  for (int i = 1; i < argc; ++i) {
    strncat(line, argv[i], sizeof line - strlen(line) - 2);
    strncat(line, i + 1 < argc ? " " : "\n", sizeof line - strlen(line) - 1);
  }
  if (write(fd, line, strlen(line)) != (ssize_t)strlen(line)) return 1;
  char answer[64];
  const ssize_t got = read(fd, answer, sizeof answer);
  return got >= 3 && memcmp(answer, "ok\n", 3) == 0 ? 0 : 1;
}
