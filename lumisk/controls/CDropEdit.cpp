/*
 * Turns a drop into a list of local paths, sorts them into files and folders by mode and filter,
 * and shows the accepted ones as text. Both real drops and direct callers go through DropPaths,
 * which starts from empty lists each time.
 */
#include "controls/CDropEdit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "controls/GbkText.h"

namespace lumisk::controls {

CDropEdit::CDropEdit(QWidget* parent) : GbkLineEdit(parent) {
    setAcceptDrops(true);
}

void CDropEdit::AddPath(const QString& path) {
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    if (!info.exists()) return;
    if (info.isDir()) {
        if (m_nMode == FoldersOnly || m_nMode == Both) folders_ << path;
        // Folders leave here, so the extension filter applies to files only.
        return;
    }
    if (m_nMode != FilesOnly && m_nMode != Both) return;
    if (!m_filter.empty()) {
        const qsizetype point = path.lastIndexOf(u'.');
        if (point < 0) return;
        const auto extension = gbk::fromQString(path.mid(point + 1));
        bool listed = false;
        // The comparison is exact, case included: an entry txt does not admit a file ending in
        // TXT.
        for (const std::string& entry : m_filter) listed = listed || (extension && *extension == entry);
        if (!listed) return;
    }
    files_ << path;
}

void CDropEdit::DropPaths(const QStringList& paths) {
    files_.clear();
    folders_.clear();
    message_.clear();
    bool refused = false;
    if (!m_bMultiple && paths.size() > 1) {
        message_ = "请拖入单个文件，不允许拖入多个文件！";
        refused = true;
    } else {
        for (const QString& path : paths) AddPath(path);
    }
    QStringList shown = files_;
    shown << folders_;
    // Files come first and folders after them, whatever their order in the drop.
    setText(shown.join(u';'));
    // Emitted last, so a slot already sees the final text, lists and message.
    emit dropped(refused);
}

void CDropEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDropEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDropEdit::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    DropPaths(paths);
    event->acceptProposedAction();
}

}  // namespace lumisk::controls
