#pragma once
// "选择显示列": one check box per column descriptor; OK writes the visible flags back.
// UI thread.
#include <QDialog>

#include <vector>

#include "client/ClientRows.h"

class QListWidget;

namespace lumisk::client {

class CDlgClientColumnSet : public QDialog {
    Q_OBJECT
public:
    CDlgClientColumnSet(std::vector<ClientColumnDesc> columns, QWidget* parent = nullptr);
    const std::vector<ClientColumnDesc>& columns() const { return columns_; }
    QListWidget& checks() { return *checks_; }
    void accept() override;

private:
    std::vector<ClientColumnDesc> columns_;
    QListWidget* checks_;
};

}  // namespace lumisk::client
