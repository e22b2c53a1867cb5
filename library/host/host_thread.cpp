// What HostThread does alike on every platform: entering the thread's
// function, and waiting for its end. Starting one is each platform's own
// (posix/, windows/, web/).
#include "library/host/host_thread.h"

namespace kelpo {

void* HostThread::Enter(void* self) {
  HostThread* thread = static_cast<HostThread*>(self);
  thread->run_(thread->argument_);
  return nullptr;
}

void HostThread::Join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

}  // namespace kelpo
