/*
 * Runs Qt's file dialog for one existing file or folder and returns the chosen path. PickOpenFile
 * and PickFolder both settle the starting folder through PickerStartFolder and then block in
 * run_dialog until the user answers. Inside the dialog, PickerDates sits between the file model
 * and the views and replaces the date text.
 */
#include "controls/FilePicker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>

namespace lumisk::controls {
namespace {

constexpr int kDateColumn = 3;  // of Qt's file system model

// Qt's file system model writes dates in the system locale; the console's are numeric.
class PickerDates : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (index.column() == kDateColumn && role == Qt::DisplayRole) {
            // The index belongs to the proxy, so it must be mapped before the file model can use
            // it. With another source model the text passes through unchanged.
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
                return PickerDateText(files->lastModified(mapToSource(index)));
        }
        return QIdentityProxyModel::data(index, role);
    }
};

QString run_dialog(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                   bool folders) {
    QFileDialog dialog(parent, caption, QString(), filter);
    // The proxy model and the column width below work only on Qt's own widgets, which a native
    // dialog doesn't have.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setViewMode(QFileDialog::Detail);  // with the dates
    if (folders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    dialog.setProxyModel(new PickerDates(&dialog));
    // The view is found by the object name Qt gives it; if there is none, the column just keeps
    // its default width.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->header()->resizeSection(
            kDateColumn, details->fontMetrics().horizontalAdvance(QStringLiteral("0000/00/00 00:00")) + 24);
    }
    dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace

QString PickerPath(const std::string& native) {
    return QFile::decodeName(QByteArray::fromStdString(native));
}

QStringList PickerPaths(const std::vector<std::string>& natives) {
    QStringList paths;
    for (const std::string& native : natives) paths.push_back(PickerPath(native));
    return paths;
}

QString PickerStartFolder(const QString& field, const QStringList& fallbacks) {
    const QFileInfo named(field);
    if (!field.isEmpty() && named.isAbsolute()) {
        // A folder is used as it is; otherwise the parent is tried, so "/data/new.txt" opens
        // "/data" even if the file doesn't exist. Only one level up is tried before the fallbacks.
        if (named.isDir()) return named.absoluteFilePath();
        const QFileInfo folder(named.absolutePath());
        if (folder.isDir()) return folder.absoluteFilePath();
    }
    for (const QString& candidate : fallbacks) {
        const QFileInfo folder(candidate);
        // The empty and relative checks keep a candidate from being resolved against the working
        // folder.
        if (!candidate.isEmpty() && folder.isAbsolute() && folder.isDir()) return folder.absoluteFilePath();
    }
    return QDir::homePath();
}

QString PickerDateText(const QDateTime& time) {
    return time.isValid() ? time.toString(QStringLiteral("yyyy/MM/dd HH:mm")) : QString();
}

QString PickOpenFile(QWidget* parent, const QString& caption, const QString& field, const QString& filter,
                     const QStringList& fallbacks) {
    return run_dialog(parent, caption, PickerStartFolder(field, fallbacks), filter, false);
}

QString PickFolder(QWidget* parent, const QString& caption, const QString& field,
                   const QStringList& fallbacks) {
    return run_dialog(parent, caption, PickerStartFolder(field, fallbacks), QString(), true);
}

}  // namespace lumisk::controls
