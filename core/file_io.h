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

// Thrown with a constant text ("Read error", "Write error"); whoever catches
// it reports the text with the system's text for errno.
struct Error {
  const char* message;
};

// Both loop until `size` bytes are moved, retrying interrupted calls. A short
// count means end of file (read only) or an error, with errno then non-zero.
int read_fully(int fd, uint8_t* buffer, int size);
int write_fully(int fd, const uint8_t* buffer, int size);

// The output being written. `output_incomplete` is set from creation until
// the file is finished; while it is set, an error exit or a signal deletes
// the file created from `output_path`. `output_fd` is 1 while standard
// output is the output. The signal handler reads the last two.
extern std::string output_path;
extern volatile std::sig_atomic_t output_fd;
extern volatile std::sig_atomic_t output_incomplete;

// Opens `name` read-only and accepts a regular file, or, when `no_ofile`
// (nothing is written to a file) and not `reg_only`, a device or FIFO.
// Reports a refusal and returns -1.
int open_input_file(const char* name, struct stat* st, bool no_ofile, bool reg_only);

// Creates `output_path`, exclusively unless `force`, with mode 0666
// (`default_perms`) or 0600 less the creation mask. With `force`, refuses
// the file open on `input_fd` (-1 for none), which a link may name: emptying
// it would lose the data. Reports a failure, with ", skipping" after an
// existing name or the input when `skipping`.
bool create_output_file(int input_fd, bool force, bool default_perms, bool read_write = false,
                        bool skipping = true);

// Gives the output the owner, permissions and times of `input` (none for
// standard input) and closes it; a failed close ends the run.
void finish_output_file(const struct stat* input);

// Removes the named input whose data is now safe in the output, unless the
// name has come to refer to another file since `opened` was taken of it:
// that file was never read. A failure is ignored.
void remove_input_file(const char* name, const struct stat& opened);

// Deletes an incomplete output, then exits with `status`.
[[noreturn]] void cleanup_and_exit(int status);

// Installs `handler` for SIGHUP, SIGINT and SIGTERM, in that order; each of
// the three is held off while the handler runs.
void install_signal_handler(void (*handler)(int));
// Deletes an incomplete output and ends the run with status 1.
void quit_on_signal(int sig);
void arm_cleanup_on_signal();
