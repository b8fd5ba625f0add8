#pragma once
// Scope guards for the state the whole process shares, one per piece: the registered PCs, the
// clock (a test may drive it), the log's per-peer budgets of the current second, and the
// privileged peers. Each puts the state a fresh process has in place when it is made and again
// when it goes (also when a test fails or throws half-way), and remembers nothing of what was
// there before: a test starts from, and leaves, a fresh process's state whatever its neighbours
// did. Make the scope before anything that reads the state (a fixture's base or first member), so
// that it goes after them.
namespace support {

// No PC registered (ustd::RegisteredPcs).
class RegisteredPcsScope {
public:
    RegisteredPcsScope() { reset(); }
    ~RegisteredPcsScope() { reset(); }
    RegisteredPcsScope(const RegisteredPcsScope&) = delete;
    RegisteredPcsScope& operator=(const RegisteredPcsScope&) = delete;
    static void reset();
};

// The system clock (ustd::Clock): a driven clock is left.
class ClockScope {
public:
    ClockScope() { reset(); }
    ~ClockScope() { reset(); }
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;
    static void reset();
};

// No peer's log budget spent in the current second (ustd::log::reset_peer_window).
class PeerLogWindowScope {
public:
    PeerLogWindowScope() { reset(); }
    ~PeerLogWindowScope() { reset(); }
    PeerLogWindowScope(const PeerLogWindowScope&) = delete;
    PeerLogWindowScope& operator=(const PeerLogWindowScope&) = delete;
    static void reset();
};

// No privileged peer (ustd::PrivilegedPeers: no question published).
class PrivilegedPeersScope {
public:
    PrivilegedPeersScope() { reset(); }
    ~PrivilegedPeersScope() { reset(); }
    PrivilegedPeersScope(const PrivilegedPeersScope&) = delete;
    PrivilegedPeersScope& operator=(const PrivilegedPeersScope&) = delete;
    static void reset();
};

// All four. The log window is reset after the others, so that it forgets what their change left in
// it (the registered set and the privileged peers it followed, a second of the driven clock).
class ProcessStateScope {
public:
    ProcessStateScope() { reset(); }
    ~ProcessStateScope() { reset(); }
    ProcessStateScope(const ProcessStateScope&) = delete;
    ProcessStateScope& operator=(const ProcessStateScope&) = delete;
    static void reset();

private:
    PeerLogWindowScope peer_log_window_;
    RegisteredPcsScope registered_pcs_;
    PrivilegedPeersScope privileged_peers_;
    ClockScope clock_;
};

}  // namespace support
