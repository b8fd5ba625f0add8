#include "app/QtNotifyPoster.h"

#include <QMetaObject>

namespace lumisk::app {

void QtNotifyPoster::post(std::function<void()> delivery) {
    QMetaObject::invokeMethod(context_, [delivery = std::move(delivery)]() { delivery(); }, Qt::QueuedConnection);
}

}  // namespace lumisk::app
