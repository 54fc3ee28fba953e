// Standard error on a pseudo-terminal, for the tests of progress lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Points standard error at a pseudo-terminal for the life of the object.
class Stderr_on_terminal {
 public:
  Stderr_on_terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    saved = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    close(slave);
  }
  ~Stderr_on_terminal() {
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(master);
  }
  std::string drain() const {
    std::fflush(stderr);
    std::string text;
    char buffer[256];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, size_t(n));
    }
    return text;
  }

 private:
  int master;
  int saved;
};
