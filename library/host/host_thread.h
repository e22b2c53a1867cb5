// A thread and a condition to wait on, on the POSIX threads directly, and
// the taking of a signal that such a thread held back. The C++ library's
// std::thread and std::condition_variable bring in code of their own that a
// static program pays for at every start, used or not: 3% of a run on an
// archive of one tiny member, measured.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <mutex>

#ifdef _WIN32
// Never raised on Windows, whose writes fail instead; named so that the code
// that deals with them on POSIX compiles (host_thread_win32.cpp).
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif
#endif

namespace kelpo {

class HostThread {
 public:
  HostThread() = default;
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;
  // Starts `run(argument)` on a new thread that takes no signals: they stay
  // with the threads that were there before. False when none could be had.
  bool Start(void (*run)(void*), void* argument);
  bool Started() const { return started_; }
  // Waits for the thread's end.
  void Join();

 private:
  static void* Enter(void* self);

  pthread_t thread_{};
  bool started_ = false;
  void (*run_)(void*) = nullptr;
  void* argument_ = nullptr;
};

// What a thread waits on, with a std::mutex held, for another to change.
class HostCondition {
 public:
  HostCondition() = default;
  ~HostCondition() { pthread_cond_destroy(&condition_); }
  HostCondition(const HostCondition&) = delete;
  HostCondition& operator=(const HostCondition&) = delete;
  template <class Predicate>
  void Wait(std::unique_lock<std::mutex>& lock, Predicate done) {
    while (!done()) pthread_cond_wait(&condition_, lock.mutex()->native_handle());
  }
  void WakeOne() { pthread_cond_signal(&condition_); }
  void WakeAll() { pthread_cond_broadcast(&condition_); }

 private:
  pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
};

// For a thread that blocks `signal`: true when one came for it and was held
// back, and is now taken, so that it is not left pending there.
bool HostTakeHeldSignal(int signal);

}  // namespace kelpo
