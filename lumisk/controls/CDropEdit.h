#pragma once
// An edit box that takes files or folders dragged from the file manager and shows their paths
// ("a;b;c"). Mode and the multiple flag say what it accepts; a file must also pass the
// extension filter. After every drop it tells its page, with refused = true when several items
// were dropped on a single-item box (MessageText then holds the warning). UI thread only.
#include <QStringList>

#include <string>
#include <vector>

#include "controls/GbkLineEdit.h"

namespace lumisk::controls {

class CDropEdit : public GbkLineEdit {
    Q_OBJECT
public:
    enum Mode { FilesOnly = 0, FoldersOnly = 1, Both = 2 };

    explicit CDropEdit(QWidget* parent = nullptr);

    int m_nMode = FilesOnly;
    bool m_bMultiple = false;
    std::vector<std::string> m_filter;  // extensions without the point, GBK; empty = any

    // Handles one drop of these native paths as a drag from the file manager would.
    void DropPaths(const QStringList& paths);
    const std::string& MessageText() const { return message_; }  // GBK
    const QStringList& Files() const { return files_; }
    const QStringList& Folders() const { return folders_; }

signals:
    void dropped(bool refused);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void AddPath(const QString& path);
    std::string message_;
    QStringList files_;
    QStringList folders_;
};

}  // namespace lumisk::controls
