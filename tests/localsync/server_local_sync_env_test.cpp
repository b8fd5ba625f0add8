// The local sync queue's environment on the server reaches the sync task manager only through
// the hooks set at start-up: unset, no task runs and nothing starts; set through the queue, every
// call reaches its hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkgresource/PkgresourcemgrEx.h"
#include "pkgresource/ServerLocalSyncEnv.h"

namespace {

// The environment is a process-wide singleton, so hooks set here would outlast the test. It
// therefore clears them first, to start from a known state, and again at the end.
TEST(ServerLocalSyncEnv, TaskHooksAreNullSafeUntilSetAndReachedOnceSet) {
    down::ServerLocalSyncEnv& env = down::ServerLocalSyncEnv::instance();
    // With an empty hook set each query falls back to a neutral answer: false for has_task,
    // start_task and the two getters, 0 for the count and for stop_lowest_task. Stop and pause
    // simply return. Calling an empty std::function would throw instead.
    env.set_task_hooks({});
    down::DownTaskInfo info;
    uint32_t version = 0;
    EXPECT_FALSE(env.has_task(7));
    EXPECT_EQ(env.task_count(), 0u);
    EXPECT_FALSE(env.start_task(7, down::DownOption{}));
    env.stop_task(7);
    env.pause_task(7);
    EXPECT_EQ(env.stop_lowest_task(), 0u);
    EXPECT_FALSE(env.get_task_down_info(7, info));
    EXPECT_FALSE(env.get_task_version(7, version));

    std::vector<std::string> calls;
    down::SyncTaskHooks hooks;
    // Each hook logs its name and arguments, so one comparison at the end proves the target, the
    // id and the order of the calls.
    hooks.has_task = [&](uint32_t id) { calls.push_back("has " + std::to_string(id)); return true; };
    hooks.start_task = [&](uint32_t id, const down::DownOption& o) {
        calls.push_back("start " + std::to_string(id) + " " + std::to_string(o.down_type));
        return true;
    };
    hooks.stop_task = [&](uint32_t id) { calls.push_back("stop " + std::to_string(id)); };
    hooks.pause_task = [&](uint32_t id) { calls.push_back("pause " + std::to_string(id)); };
    hooks.stop_lowest_task = [&] { calls.push_back("lowest"); return 9u; };
    hooks.task_count = [&] { calls.push_back("count"); return 2u; };
    hooks.get_task_down_info = [&](uint32_t id, down::DownTaskInfo& out) {
        calls.push_back("info " + std::to_string(id));
        out.status = down::kTaskDownloading;
        return true;
    };
    hooks.get_task_version = [&](uint32_t id, uint32_t& v) {
        calls.push_back("version " + std::to_string(id));
        v = 5;
        return true;
    };
    // The same environment fills both constructor arguments. The hooks are handed to the queue,
    // yet the calls below go to the environment, which shows that the queue passes them on.
    down::PkgresourcemgrEx queue(&env, &env);
    queue.set_task_hooks(hooks);
    down::DownOption option;
    // A type of 2 makes the log read "start 7 2", which proves that the option reaches the hook
    // along with the id.
    option.down_type = 2;
    EXPECT_TRUE(env.has_task(7));
    EXPECT_TRUE(env.start_task(7, option));
    env.stop_task(7);
    env.pause_task(7);
    EXPECT_EQ(env.stop_lowest_task(), 9u);
    EXPECT_EQ(env.task_count(), 2u);
    EXPECT_TRUE(env.get_task_down_info(7, info));
    EXPECT_EQ(info.status, down::kTaskDownloading);
    EXPECT_TRUE(env.get_task_version(7, version));
    EXPECT_EQ(version, 5u);
    EXPECT_EQ(calls, (std::vector<std::string>{"has 7", "start 7 2", "stop 7", "pause 7", "lowest", "count", "info 7",
                                               "version 7"}));
    // The lambdas hold references to the local call log, so they must leave the singleton before
    // that vector is destroyed.
    env.set_task_hooks({});
}

}  // namespace
