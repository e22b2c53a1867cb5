// Threads that take no signals, and the taking of a signal one held back.
#include "library/host/host_thread.h"

#include <signal.h>

#include <ctime>

namespace kelpo {

bool HostThread::Start(void (*run)(void*), void* argument) {
  run_ = run;
  argument_ = argument;
  // The new thread starts with the signal mask of this one: all blocked, for
  // the moment of its creation.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  started_ = pthread_create(&thread_, nullptr, Enter, this) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started_;
}

bool HostTakeHeldSignal(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  const timespec now = {0, 0};
  return sigtimedwait(&one, nullptr, &now) == signal;
}

}  // namespace kelpo
