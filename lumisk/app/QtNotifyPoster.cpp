/*
 * Wraps each delivery in a queued Qt call, paired by a release before posting and an acquire
 * before running on one shared tag address.
 */
#include "app/QtNotifyPoster.h"

#include <QMetaObject>

#include "controls/QueuedHandoff.h"

namespace lumisk::app {

namespace {
const char kHandoff = 0;
}  // namespace

void QtNotifyPoster::post(std::function<void()> delivery) {
    controls::handoff_release(&kHandoff);
    QMetaObject::invokeMethod(
        context_,
        [delivery = std::move(delivery)]() {
            controls::handoff_acquire(&kHandoff);
            delivery();
        },
        Qt::QueuedConnection);
}

}  // namespace lumisk::app
