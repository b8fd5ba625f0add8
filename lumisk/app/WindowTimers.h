#pragma once
// Window timers (id, period, callback) from one source, so that tests drive them forward
// instead of waiting: QtWindowTimers runs them on the UI thread's event loop, a test source
// fires them when the test advances its clock. Starting an id that runs replaces it.
// UI thread only.
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace lumisk::app {

class WindowTimers {
public:
    virtual ~WindowTimers() = default;
    virtual void start(int id, int period_ms, std::function<void()> callback) = 0;
    virtual void stop(int id) = 0;
    virtual bool running(int id) const = 0;
};

class QtWindowTimers : public WindowTimers {
public:
    QtWindowTimers();
    ~QtWindowTimers() override;
    void start(int id, int period_ms, std::function<void()> callback) override;
    void stop(int id) override;
    bool running(int id) const override;

private:
    std::map<int, std::unique_ptr<QTimer>> timers_;
};

}  // namespace lumisk::app
