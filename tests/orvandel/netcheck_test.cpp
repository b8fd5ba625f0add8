// Network-adapter watch: address changes inside a network namespace made by the test itself.
// The host's interfaces are never touched: every change happens in a child process that has
// moved into a new, empty network namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "net_check/netcheckhelper.h"

namespace {

using Records = std::vector<cybs::dbcache::ReportBarAlarmInfo>;

constexpr int kSkipNoNamespace = 77;
constexpr int kSkipNoInterface = 78;

std::string ip_program() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

bool run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects the watch's reports and lets the test wait for one that satisfies a condition.
class Collector {
public:
    void add(Records& records) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(records);
        cv_.notify_all();
    }
    template <class Pred>
    bool wait_for(Pred pred, Records* match = nullptr) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            for (; seen_ < reports_.size(); ++seen_) {
                if (pred(reports_[seen_])) {
                    if (match) *match = reports_[seen_];
                    ++seen_;
                    return true;
                }
            }
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Records> reports_;
    size_t seen_ = 0;
};

bool has(const Records& r, uint32_t ip) {
    for (const auto& rec : r) {
        if (rec.ip == ip) return true;
    }
    return false;
}

// Runs in the child, inside the new namespace. Returns the exit code.
int watch_in_namespace() {
    if (::unshare(CLONE_NEWNET) != 0) return kSkipNoNamespace;
    const std::string ip = ip_program();
    if (ip.empty()) return kSkipNoInterface;
    std::string dev = "v0";
    if (!run(ip + " link add v0 type veth peer name v1")) {
        dev = "d0";
        if (!run(ip + " link add d0 type dummy")) return kSkipNoInterface;
    } else {
        run(ip + " link set v1 up");
    }
    if (!run(ip + " link set " + dev + " up")) return 10;

    Collector collector;
    bsnetcheck::netcheckhelper watch;
    if (!watch.start([&](Records& r) { collector.add(r); })) return 11;

    constexpr uint32_t kFirst = 0xC000020A;   // 192.0.2.10
    constexpr uint32_t kSecond = 0xC000020B;  // 192.0.2.11
    if (!run(ip + " addr add 192.0.2.10/24 dev " + dev)) return 12;
    Records added;
    if (!collector.wait_for([&](const Records& r) { return has(r, kFirst); }, &added)) return 13;
    for (const auto& rec : added) {
        if (rec.ip == kFirst && (rec.word2 != 0 || rec.word3 != 0)) return 14;
    }

    // A second address on the same adapter gives a second record with the same speed.
    if (!run(ip + " addr add 192.0.2.11/24 dev " + dev)) return 15;
    Records both;
    if (!collector.wait_for([&](const Records& r) { return has(r, kFirst) && has(r, kSecond); }, &both))
        return 16;
    uint32_t speeds[2] = {1, 2};
    for (const auto& rec : both) {
        if (rec.ip == kFirst) speeds[0] = rec.speed;
        if (rec.ip == kSecond) speeds[1] = rec.speed;
    }
    if (speeds[0] != speeds[1]) return 17;

    // Removing both is reported as a list without them; the loopback address never appears.
    if (!run(ip + " addr del 192.0.2.11/24 dev " + dev)) return 18;
    if (!run(ip + " addr del 192.0.2.10/24 dev " + dev)) return 19;
    if (!collector.wait_for([&](const Records& r) { return !has(r, kFirst) && !has(r, kSecond); })) return 20;
    if (!run(ip + " link set lo up")) return 21;
    Records after_lo;
    if (collector.wait_for([&](const Records&) { return true; }, &after_lo) && has(after_lo, 0x7F000001))
        return 22;
    watch.stop();
    return 0;
}

// An address added to and removed from an adapter is reported with the full current list.
TEST(NetcheckWatch, reports_address_added_and_removed_in_namespace) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(watch_in_namespace());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal";
    const int code = WEXITSTATUS(status);
    if (code == kSkipNoNamespace)
        GTEST_SKIP() << "cannot make a network namespace here (needs CAP_SYS_ADMIN)";
    if (code == kSkipNoInterface) GTEST_SKIP() << "cannot make a veth or dummy interface in the namespace";
    EXPECT_EQ(code, 0) << "step " << code << " of the namespace scenario failed";
}

// Without a change the watch reports nothing, and stop ends it.
TEST(NetcheckWatch, reports_nothing_before_a_change_and_stops) {
    bsnetcheck::netcheckhelper watch;
    int reports = 0;
    ASSERT_TRUE(watch.start([&](Records&) { ++reports; }));
    watch.stop();
    EXPECT_EQ(reports, 0);
}

}  // namespace
