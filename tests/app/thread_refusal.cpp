// Preloaded into a run to make every thread start fail as a system out of threads does (EAGAIN),
// so the run's message for a thread that cannot start is seen wherever it happens.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}
