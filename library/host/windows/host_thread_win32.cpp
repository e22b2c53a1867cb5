// HostThread on the POSIX threads of MinGW-w64 (winpthreads), over Windows
// threads. Windows delivers no signals to threads, so there is no mask to
// set around the start, and none is ever held back.
#include "library/host/host_thread.h"

namespace kelpo {

bool HostThread::Start(void (*run)(void*), void* argument) {
  run_ = run;
  argument_ = argument;
  started_ = pthread_create(&thread_, nullptr, Enter, this) == 0;
  return started_;
}

bool HostTakeHeldSignal(int) { return false; }

}  // namespace kelpo
