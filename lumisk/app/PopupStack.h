#pragma once
// Where the console's small notices (mount notices near the task bar) appear: a new one goes
// left of the youngest, in a row along the bottom of the work area, and starts a new row above
// when the row is full; when one closes, the younger ones move into the freed places. Notices
// are kept by a sequence number, so two recorded at once both stay. UI thread only.
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>

namespace lumisk::app {

class PopupStack {
public:
    // work_area: the primary screen's available area by default (tests give their own).
    explicit PopupStack(std::function<QRect()> work_area = {});

    static PopupStack& instance();

    // Where a notice of size `size` goes (screen coordinates).
    QRect place(QSize size) const;
    void push(QWidget* popup);
    // Closes and deletes popup and moves every younger live notice into the place before it.
    void remove(QWidget* popup);
    size_t size() const { return popups_.size(); }

private:
    std::function<QRect()> work_area_;
    std::map<uint64_t, QPointer<QWidget>> popups_;
    uint64_t next_sequence_ = 0;
};

}  // namespace lumisk::app
