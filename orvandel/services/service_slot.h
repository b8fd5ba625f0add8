#pragma once
// The settable instance of a service interface: the subsystem that provides the service installs
// its object at start-up (tests install fakes); callers get null while none is installed and
// then must not pretend the work was done. Any thread; the installer keeps the object alive
// until it installs null again.
// Used by every interface of this folder; each slot is set and cleared by the start-up table or by a service
// start that the table runs.
#include <atomic>

namespace cy {

template <class Service>
class ServiceSlot {
public:
    static Service* get() { return slot().load(std::memory_order_acquire); }
    static void set(Service* service) { slot().store(service, std::memory_order_release); }

private:
    static std::atomic<Service*>& slot() {
        static std::atomic<Service*> s{nullptr};
        return s;
    }
};

}  // namespace cy
