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
#include <optional>

#include "messages.h"
#include "program.h"
#include "signals_held.h"

std::string output_path;
volatile std::sig_atomic_t output_fd = -1;
volatile std::sig_atomic_t output_incomplete = false;

namespace {

// The name of the file `output_incomplete` refers to, copied when the file
// is created: the handler must not read a string the interrupted code may be
// changing. It is only assigned while `output_incomplete` is clear.
std::string created_path;

// Whether the output is a file this run created: only such a file is the
// run's to delete or to give the input's attributes. A device, a FIFO or a
// file reached through a link is written as it is and left in place.
volatile std::sig_atomic_t output_owned = false;
// Whether its deletion goes unsaid (Output_options::hidden).
volatile std::sig_atomic_t output_hidden = false;

// The verbosity the run was armed with: a quiet test of a member lowers the
// level for a while, and a signal then must still say what it does.
volatile std::sig_atomic_t cleanup_verbosity = 0;

// Unformatted output for the signal handler, which may not use stdio.
void write_message(std::initializer_list<const char*> pieces) {
  if (cleanup_verbosity < 0) return;
  for (const char* piece : pieces)
    write_fully(STDERR_FILENO, reinterpret_cast<const uint8_t*>(piece), int(std::strlen(piece)));
}

// Async-signal-safe, so that the handler and the error exit share it.
void delete_incomplete_output() {
  if (!output_incomplete) return;
  output_incomplete = false;
  if (output_owned && !output_hidden)
    write_message({tool_name(), ": Deleting output file '", created_path.c_str(), "', if it exists.\n"});
  if (output_fd >= 0) {
    close(output_fd);
    output_fd = -1;
  }
  if (output_owned && unlink(created_path.c_str()) != 0 && errno != ENOENT)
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

int pread_fully(int fd, uint8_t* buffer, int size, int64_t offset) {
  const auto pread_at = [buffer, offset](int f, uint8_t* at, size_t n) {
    return ::pread(f, at, n, off_t(offset + (at - buffer)));
  };
  return transfer_fully(fd, buffer, size, pread_at, 0);
}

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

// How create_output_file came by its descriptor.
struct Opened_output {
  int fd = -1;
  bool owned = false;     // see output_owned
  bool is_input = false;  // refused: the name is one of the inputs
};

// The signals are held from here until the new file is on record, so that
// no signal finds it created but not yet marked for deletion.
Opened_output create_new(int access, mode_t mode, std::optional<Signals_held>& hold) {
  hold.emplace();
  return {open(output_path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | access, mode), true};
}

// A device, a FIFO, or a file reached through a link that is not replaced:
// written as it is, unless it is an input.
Opened_output open_as_it_is(const Output_options& options, int flags) {
  Opened_output opened{open(output_path.c_str(), flags)};
  struct stat st;
  if (opened.fd < 0) return opened;
  const int error = fstat(opened.fd, &st) != 0 ? errno : 0;
  opened.is_input = error == 0 && is_one_of(st, options.inputs);
  if (error == 0 && !opened.is_input) return opened;
  close(opened.fd);
  errno = error;
  return {-1, false, opened.is_input};
}

// Where --force finds `output_path`. A regular file, or a symbolic link to
// one or to nothing, is replaced by a new file: neither the file the name
// held nor any other name of it (a hard link, the target of a link) is
// written or deleted. A device or a FIFO, or a link to one or to the file
// of a standard descriptor (as /dev/stdout may be), is written as it is.
// An input is refused before anything is changed.
Opened_output open_forced(const Output_options& options, int access, mode_t mode,
                          std::optional<Signals_held>& hold) {
  const char* const name = output_path.c_str();
  struct stat name_st;
  if (lstat(name, &name_st) != 0)
    return errno == ENOENT ? create_new(access, mode, hold) : Opened_output{};
  if (!S_ISREG(name_st.st_mode) && !S_ISLNK(name_st.st_mode))
    return open_as_it_is(options, access | O_NOFOLLOW);
  struct stat target;
  const bool exists = stat(name, &target) == 0;
  if (!exists && errno != ENOENT) return {};
  if (exists && is_one_of(target, options.inputs)) return {.is_input = true};
  if (exists && (!S_ISREG(target.st_mode) || is_one_of(target, {0, 1, 2})))
    return open_as_it_is(options, access);
  if (unlink(name) != 0) return {};
  return create_new(access, mode, hold);
}

}  // namespace

bool create_output_file(const Output_options& options) {
  const bool skipping = options.skipping;
  const int access = options.read_write ? O_RDWR : O_WRONLY;
  const mode_t mode = options.default_perms ? 0666 : 0600;
  // Released on return, when the output is on record. Not taken before it
  // is needed: opening a FIFO may wait for a reader, and a signal must end
  // that wait.
  std::optional<Signals_held> hold;
  const Opened_output opened = options.force ? open_forced(options, access, mode, hold)
                                             : create_new(access, mode, hold);
  output_fd = opened.fd;
  if (opened.fd >= 0) {
    created_path = output_path;
    output_owned = opened.owned;
    output_hidden = options.hidden;
    output_incomplete = true;
    return true;
  }
  if (verbosity_level >= 0 && !options.hidden) {
    if (opened.is_input)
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

bool finish_output_file(const struct stat* input) {
  const bool owned = output_owned;
  // A file the run does not own keeps its own attributes.
  if (!owned) input = nullptr;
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
  {
    // A signal between the two steps would delete the finished file.
    const Signals_held held;
    if (close(output_fd) != 0) {
      report_error("Error closing output file", errno, false);
      cleanup_and_exit(1);
    }
    output_fd = -1;
    output_incomplete = false;
  }
  if (input == nullptr) return owned;
  utimbuf times;
  times.actime = input->st_atime;
  times.modtime = input->st_mtime;
  if ((utime(output_path.c_str(), &times) != 0 || warning) && verbosity_level >= 1)
    report_error("Can't change output file attributes.", 0, false);
  return owned;
}

bool close_output(const struct stat* input) {
  if (output_incomplete) finish_output_file(input);
  if (output_fd >= 0) {
    if (!close_standard_output()) return true;
    output_fd = -1;
  }
  return false;
}

bool close_standard_output() {
  // Once closed, the descriptor may belong to a file opened since.
  static bool closed = false;
  if (closed) return true;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("Write error", errno, false);
    return false;
  }
  closed = true;
  if (close(STDOUT_FILENO) != 0) {
    report_error("Error closing stdout", errno, false);
    return false;
  }
  return true;
}

void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor, which is this one.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) std::_Exit(1);
  }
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
  for (const int sig : cleanup_signals) {
    // A signal ignored from the start (nohup, a background job) was meant to
    // be: it stays ignored.
    struct sigaction current;
    if (handler != SIG_IGN && sigaction(sig, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &action, nullptr);
  }
}

// The interrupted code may hold the locks of stdio or of the allocator, so
// only async-signal-safe calls: write, close, unlink and _exit. The other
// two signals stay blocked until the process ends.
void quit_on_signal(int) {
  write_message({tool_name(), ": Control-C or similar caught, quitting.\n"});
  delete_incomplete_output();
  _exit(1);
}

void arm_cleanup_on_signal() {
  cleanup_verbosity = verbosity_level;
  install_signal_handler(quit_on_signal);
}

void start_signal_handling() {
  std::signal(SIGXFSZ, SIG_IGN);
  arm_cleanup_on_signal();
}
