// Holds off the signals that delete an incomplete output (SIGHUP, SIGINT,
// SIGTERM) for the life of the object, so that the handler never sees the
// output state half changed: a file created but not yet marked incomplete
// would stay behind, and one closed but still marked would be deleted.
#pragma once

#include <csignal>

// The signals the clean-up handler is installed for, in that order.
inline constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGTERM};

class Signals_held {
 public:
  Signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : cleanup_signals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~Signals_held() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  Signals_held(const Signals_held&) = delete;
  Signals_held& operator=(const Signals_held&) = delete;

 private:
  sigset_t previous_;
};
