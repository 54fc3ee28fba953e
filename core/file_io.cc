#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "messages.h"
#include "program.h"

std::string output_path;
volatile std::sig_atomic_t output_fd = -1;
volatile std::sig_atomic_t output_incomplete = false;

namespace {

// The name of the file `output_incomplete` refers to, copied when the file
// is created: the handler must not read a string the interrupted code may be
// changing. It is only assigned while `output_incomplete` is clear.
std::string created_path;

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGTERM};

// Unformatted output for the signal handler, which may not use stdio.
void write_message(std::initializer_list<const char*> pieces) {
  if (verbosity_level < 0) return;
  for (const char* piece : pieces)
    write_fully(STDERR_FILENO, reinterpret_cast<const uint8_t*>(piece), int(std::strlen(piece)));
}

// Async-signal-safe, so that the handler and the error exit share it.
void delete_incomplete_output() {
  if (!output_incomplete) return;
  output_incomplete = false;
  write_message({tool_name(), ": Deleting output file '", created_path.c_str(), "', if it exists.\n"});
  if (output_fd >= 0) {
    close(output_fd);
    output_fd = -1;
  }
  if (unlink(created_path.c_str()) != 0 && errno != ENOENT)
    write_message({tool_name(), ": WARNING: deletion of output file (apparently) failed.\n"});
}

}  // namespace

namespace {

// Moves size bytes with `transfer` (read or write), retrying interrupted
// calls. A call that moves nothing ends the loop with errno set to
// `errno_at_zero`: 0 for a read (end of file), EIO for a write, which would
// otherwise never progress.
template <class Byte, class Transfer>
int transfer_fully(int fd, Byte* buffer, int size, Transfer transfer, int errno_at_zero) {
  int total = 0;
  errno = 0;
  while (total < size) {
    const int request = std::min(size - total, program().max_io_request);
    const ssize_t n = transfer(fd, buffer + total, size_t(request));
    if (n > 0) {
      total += int(n);
      errno = 0;
    } else if (n == 0) {
      errno = errno_at_zero;
      break;
    } else if (errno == EINTR) {
      errno = 0;
    } else {
      break;
    }
  }
  return total;
}

}  // namespace

int read_fully(int fd, uint8_t* buffer, int size) { return transfer_fully(fd, buffer, size, ::read, 0); }

int write_fully(int fd, const uint8_t* buffer, int size) {
  return transfer_fully(fd, buffer, size, ::write, EIO);
}

int open_input_file(const char* name, struct stat* st, const Input_options& options) {
  const int fd = open(name, O_RDONLY);
  if (fd < 0) {
    report_file_error(name, "Can't open input file", errno);
    return -1;
  }
  const bool stat_ok = fstat(fd, st) == 0;
  if (stat_ok && S_ISREG(st->st_mode)) return fd;
  const bool special = stat_ok && (S_ISBLK(st->st_mode) || S_ISCHR(st->st_mode) ||
                                   S_ISFIFO(st->st_mode));
  if (special && !options.regular_only && options.no_output_file) return fd;
  if (verbosity_level >= 0) {
    std::string hint;
    if (special && !options.regular_only) {
      hint = ",\n";
      hint.append(std::strlen(tool_name()) + 2, ' ');
      hint += "and '--stdout' was not specified";
    }
    std::fprintf(stderr, "%s: Input file '%s' is not a regular file%s.\n", tool_name(), name,
                 hint.c_str());
  }
  close(fd);
  return -1;
}

namespace {

bool is_one_of(const struct stat& file, const std::vector<int>& fds) {
  return std::any_of(fds.begin(), fds.end(), [&](int fd) {
    struct stat other;
    return fd >= 0 && fstat(fd, &other) == 0 && other.st_dev == file.st_dev &&
           other.st_ino == file.st_ino;
  });
}

// Empties the existing file a forced output opened on `fd`, unless it is
// one of the `inputs`. Devices and FIFOs are taken as they are.
bool empty_forced_output(int fd, const std::vector<int>& inputs, bool& is_input) {
  struct stat out;
  if (fstat(fd, &out) != 0) return false;
  is_input = is_one_of(out, inputs);
  if (is_input) return false;
  if (!S_ISREG(out.st_mode)) return true;
  while (ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool create_output_file(const Output_options& options) {
  const bool force = options.force, skipping = options.skipping;
  // Not truncated on opening: an existing name may be a link to an input.
  const int flags = O_CREAT | (options.read_write ? O_RDWR : O_WRONLY) | (force ? 0 : O_EXCL);
  const mode_t mode = options.default_perms ? 0666 : 0600;
  int fd = open(output_path.c_str(), flags, mode);
  bool is_input = false;
  if (fd >= 0 && force && !empty_forced_output(fd, options.inputs, is_input)) {
    const int saved_errno = errno;
    close(fd);
    fd = -1;
    errno = saved_errno;
  }
  output_fd = fd;
  if (fd >= 0) {
    created_path = output_path;
    output_incomplete = true;
    return true;
  }
  if (verbosity_level >= 0) {
    if (is_input)
      std::fprintf(stderr, "%s: Output file '%s' is the input file%s.\n", tool_name(),
                   output_path.c_str(), skipping ? ", skipping" : "");
    else if (errno == EEXIST)
      std::fprintf(stderr, "%s: Output file '%s' already exists%s.\n", tool_name(),
                   output_path.c_str(), skipping ? ", skipping" : ". Use '--force' to overwrite it");
    else
      std::fprintf(stderr, "%s: Can't create output file '%s': %s\n", tool_name(),
                   output_path.c_str(), std::strerror(errno));
  }
  return false;
}

void finish_output_file(const struct stat* input) {
  bool warning = false;
  if (input != nullptr) {
    if (fchown(output_fd, input->st_uid, input->st_gid) == 0) {
      warning = fchmod(output_fd, input->st_mode) != 0;
    } else if (errno == EPERM) {
      // Not allowed to give the file away: keep our ownership, but then
      // set-user-ID and set-group-ID must not be copied.
      warning = fchmod(output_fd, input->st_mode & ~mode_t(S_ISUID | S_ISGID)) != 0;
    } else {
      warning = true;
    }
  }
  if (close(output_fd) != 0) {
    report_error("Error closing output file", errno, false);
    cleanup_and_exit(1);
  }
  output_fd = -1;
  output_incomplete = false;
  if (input == nullptr) return;
  utimbuf times;
  times.actime = input->st_atime;
  times.modtime = input->st_mtime;
  if ((utime(output_path.c_str(), &times) != 0 || warning) && verbosity_level >= 1)
    report_error("Can't change output file attributes.", 0, false);
}

bool close_output(const struct stat* input) {
  if (output_incomplete) finish_output_file(input);
  if (output_fd >= 0) {
    if (close(output_fd) != 0) {
      report_error("Error closing stdout", errno, false);
      return true;
    }
    output_fd = -1;
  }
  return false;
}

void remove_input_file(const char* name, const struct stat& opened) {
  struct stat now;
  if (stat(name, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
    std::remove(name);
}

void cleanup_and_exit(int status) {
  // A signal now must not interrupt the clean-up.
  install_signal_handler(SIG_IGN);
  delete_incomplete_output();
  std::exit(status);
}

void install_signal_handler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int sig : cleanup_signals) sigaddset(&action.sa_mask, sig);
  for (const int sig : cleanup_signals) sigaction(sig, &action, nullptr);
}

// The interrupted code may hold the locks of stdio or of the allocator, so
// only async-signal-safe calls: write, close, unlink and _exit. The other
// two signals stay blocked until the process ends.
void quit_on_signal(int) {
  write_message({tool_name(), ": Control-C or similar caught, quitting.\n"});
  delete_incomplete_output();
  _exit(1);
}

void arm_cleanup_on_signal() { install_signal_handler(quit_on_signal); }
