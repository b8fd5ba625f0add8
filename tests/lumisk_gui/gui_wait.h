#pragma once
// Waits of the widget tests that GoogleTest sees. Qt's QTRY_ macros report a failed wait to QTest,
// which a GoogleTest run never reads, so a test using them passed whatever happened.
#include <QTest>

#include <gtest/gtest.h>

// Waits, running the event loop, until `condition` holds, for at most `ms`; a failure when it
// never does. It goes on after the failure (as EXPECT_ does), so a test's own clean-up still runs.
#define GUI_EXPECT_SOON(condition, ms)                                                          \
    EXPECT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(condition); }, (ms))) \
        << "not within " << (ms) << " ms: " #condition

// The same for a value that must come to equal `expected`.
#define GUI_EXPECT_EQ_SOON(actual, expected, ms)                                       \
    do {                                                                               \
        (void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, (ms)); \
        EXPECT_EQ(actual, expected) << "not within " << (ms) << " ms";                 \
    } while (0)
