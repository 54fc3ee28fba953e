// Descriptor I/O that completes whole requests, the exception the coders'
// buffered readers and writers throw when the system refuses, and the
// life of the one output file a run writes at a time: opened inputs,
// exclusive creation, finishing with the input's attributes, and deletion
// when the run fails or is interrupted before the output is complete.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

// Thrown with a constant text ("Read error", "Write error"); whoever catches
// it reports the text with the system's text for errno.
struct Error {
  const char* message;
};

// These loop until `size` bytes are moved, retrying interrupted calls. A
// short count means end of file (reads only) or an error, with errno then
// non-zero. pread_fully reads at `offset`, leaving the descriptor's own
// offset alone, so that workers may share the descriptor.
int read_fully(int fd, uint8_t* buffer, int size);
int pread_fully(int fd, uint8_t* buffer, int size, int64_t offset);
int write_fully(int fd, const uint8_t* buffer, int size);

// The output being written. `output_incomplete` is set from creation until
// the file is finished; while it is set, an error exit or a signal deletes
// the file created from `output_path`. `output_fd` is 1 while standard
// output is the output. The signal handler reads the last two.
extern std::string output_path;
extern volatile std::sig_atomic_t output_fd;
extern volatile std::sig_atomic_t output_incomplete;

struct Input_options {
  bool no_output_file = false;  // nothing is written to a file
  bool regular_only = false;
};

// Opens `name` read-only and accepts a regular file, or, when no output file
// is made and not `regular_only`, a device or FIFO. Reports a refusal and
// returns -1.
int open_input_file(const char* name, struct stat* st, const Input_options& options);

struct Output_options {
  bool force = false;
  bool default_perms = false;  // 0666 instead of 0600, less the creation mask
  bool read_write = false;
  bool skipping = true;  // an existing name or an input is skipped, not refused
  // A temporary the user never named: its failures are left to the caller
  // to report in the user's terms, and it is deleted without a word.
  bool hidden = false;
  // Every input the operation reads. A forced output that is one of them,
  // which a link may name, is refused: emptying it would lose the data.
  std::vector<int> inputs = {};
};

// Creates `output_path`, exclusively unless `force`. With `force` an existing
// regular file or symbolic link is replaced by a new file, and a device or
// FIFO, named or linked to, is written as it is: only a file the run created
// is deleted when the run fails. Reports a failure, with ", skipping" after
// an existing name or an input when `skipping`.
bool create_output_file(const Output_options& options);

// Gives the output the owner, permissions and times of `input` (none for
// standard input) and closes it; a failed close ends the run. Returns
// whether the output is a file the run created: only then does it hold the
// data in place of the input (a device, a FIFO or a file written through a
// link does not).
bool finish_output_file(const struct stat* input);

// Ends the output of a recovery operation: finishes an output file, or
// closes standard output. Returns true when closing standard output failed.
bool close_output(const struct stat* input);

// Flushes and closes standard output, which carried a listing, a text or
// the data of the run. A failure is reported ("Write error" or "Error
// closing stdout", with the system's text) and returns false: what did not
// reach its reader fails the run. Once it has closed the descriptor, later
// calls do nothing and return true, so that a main may call it at the end
// of every run whatever the operation closed before.
bool close_standard_output();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens later takes the place of a standard stream. Called
// first thing in main; exits with status 1 when it cannot.
void open_closed_standard_descriptors();

// Removes the named input whose data is now safe in the output, unless the
// name has come to refer to another file since `opened` was taken of it:
// that file was never read. A failure is ignored.
void remove_input_file(const char* name, const struct stat& opened);

// Deletes an incomplete output, then exits with `status`.
[[noreturn]] void cleanup_and_exit(int status);

// Installs `handler` for SIGHUP, SIGINT and SIGTERM, in that order; each of
// the three is held off while the handler runs. A signal that is ignored
// stays ignored, unless `handler` is SIG_IGN.
void install_signal_handler(void (*handler)(int));
// Deletes an incomplete output and ends the run with status 1.
void quit_on_signal(int sig);
// Installs `quit_on_signal`, speaking at the verbosity of the moment.
void arm_cleanup_on_signal();

// Called first thing in main, so that every phase of every run ends with
// status 1 on SIGHUP, SIGINT or SIGTERM, and so that a write past the
// file-size limit fails with EFBIG, reported and cleaned up as any write
// error, instead of killing the run with its output half written.
void start_signal_handling();
