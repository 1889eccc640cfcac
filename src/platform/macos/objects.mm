// Reference counting of every platform object. Each one is a CoreFoundation
// object or an Objective-C object, and CFRetain/CFRelease serve both.

#include "platform/macos/bridge.h"

namespace platform {
namespace {

void retainObject(const void* object) {
  if (object != nullptr) CFRetain(object);
}

void releaseObject(const void* object) {
  if (object != nullptr) CFRelease(object);
}

}  // namespace

void retain(Event* object) { retainObject(object); }
void release(Event* object) { releaseObject(object); }
void retain(TapPort* object) { retainObject(object); }
void release(TapPort* object) { releaseObject(object); }
void retain(RunLoopSource* object) { retainObject(object); }
void release(RunLoopSource* object) { releaseObject(object); }
void retain(RunLoop* object) { retainObject(object); }
void release(RunLoop* object) { releaseObject(object); }
void retain(RunLoopTimer* object) { retainObject(object); }
void release(RunLoopTimer* object) { releaseObject(object); }
void retain(Thread* object) { retainObject(object); }
void release(Thread* object) { releaseObject(object); }
void retain(RunningApplication* object) { retainObject(object); }
void release(RunningApplication* object) { releaseObject(object); }
void retain(AXElement* object) { retainObject(object); }
void release(AXElement* object) { releaseObject(object); }
void retain(AXValue* object) { retainObject(object); }
void release(AXValue* object) { releaseObject(object); }

}  // namespace platform
