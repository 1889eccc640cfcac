// Threads made from a body, named for real before the body runs.

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "platform/sim/state.h"

namespace platform {

namespace {

void runThread(Thread* thread) {
  if (!thread->name.empty()) {
    // Linux keeps at most 15 bytes of a thread name; macOS names only the
    // calling thread.
    std::string name = thread->name.substr(0, 15);
#ifdef __APPLE__
    pthread_setname_np(name.c_str());
#else
    pthread_setname_np(pthread_self(), name.c_str());
#endif
  }
  if (thread->body) thread->body();
  sim::unref(thread);
}

}  // namespace

Ref<Thread> threadCreate(std::function<void()> body) {
  auto* thread = new Thread;
  thread->body = std::move(body);
  return Ref<Thread>::adopt(thread);
}

void threadSetName(Thread* thread, const char* name) {
  if (!thread || !name || thread->started.load()) return;
  thread->name = name;
}

void threadSetQualityOfService(Thread*, int) {}

void threadStart(Thread* thread) {
  if (!thread || thread->started.exchange(true)) return;
  sim::ref(thread);  // held by the running thread
  try {
    std::thread(runThread, thread).detach();
  } catch (const std::system_error&) {
    sim::unref(thread);
  }
}

}  // namespace platform
