#pragma once
// A queued call hands data from a worker thread to the UI thread through Qt's event queue,
// whose locks ThreadSanitizer cannot see (Qt is not built with it). The poster marks the
// handoff released just before posting and the call marks it acquired first thing, so what
// the worker built for the call is known to come before the UI thread uses it. Compiles to
// nothing outside ThreadSanitizer builds. Any thread.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace lumisk::controls {

// One handoff point per receiving thread would be exact; one per call site is what Qt's queue
// gives as well (a post happens before every later delivery from that queue).
inline void handoff_release([[maybe_unused]] const void* point) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(point));
#endif
}

inline void handoff_acquire([[maybe_unused]] const void* point) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(point));
#endif
}

}  // namespace lumisk::controls
