// Threads (NSThread) and the main dispatch queue.

#include <dispatch/dispatch.h>
#include <pthread.h>

#include <functional>

#include "platform/macos/bridge.h"

namespace platform {

Ref<Thread> threadCreate(std::function<void()> body) {
  @autoreleasepool {
    NSThread* thread = [[NSThread alloc] initWithBlock:^{
      // macOS names only the calling thread, so the name given before start
      // is applied here, before the body, where tools can see it from then on.
      @autoreleasepool {
        NSString* name = NSThread.currentThread.name;
        if (const char* text = name.length > 0 ? name.UTF8String : nullptr) {
          pthread_setname_np(text);
        }
      }
      // The body may run for the life of the process; whatever it leaves to
      // this pool stays until it returns.
      @autoreleasepool {
        body();
      }
    }];
    return adopt(thread);
  }
}

void threadSetName(Thread* thread, const char* name) {
  @autoreleasepool {
    objc(thread).name = name != nullptr ? [NSString stringWithUTF8String:name] : nil;
  }
}

void threadSetQualityOfService(Thread* thread, int qualityOfService) {
  objc(thread).qualityOfService = static_cast<NSQualityOfService>(qualityOfService);
}

void threadStart(Thread* thread) { [objc(thread) start]; }

void dispatchMainAsync(std::function<void()> job) {
  dispatch_async(dispatch_get_main_queue(), ^{
    @autoreleasepool {
      job();
    }
  });
}

}  // namespace platform
