#pragma once
// "导入镜像": reads an exported image, lets the operator name it, copies its files into the
// main disk server's image folder on the import worker (converting an export of the older
// kind) and announces it (DiskAllInfor). The worker reports through queued calls; only the UI
// thread touches the widgets. "终止" and closing stop the copy; the worker is joined before the
// dialog goes. Modal; UI thread only.
#include <QDialog>

#include <memory>
#include <optional>
#include <thread>

#include "Dlg/DlgDisklessModule/ImageContext.h"
#include "Dlg/DlgDisklessModule/ImageImport.h"

class QLabel;
class QProgressBar;

namespace lumisk::controls {
class CTextEdit;
class CSkinButton;
}

namespace lumisk::diskless {

class DlgImportImg : public QDialog {
    Q_OBJECT
public:
    explicit DlgImportImg(ImageContext& context, QWidget* parent = nullptr);
    ~DlgImportImg() override;

    // Hooks of the copy (tests fail the writer or the free space through them).
    void setImportHooks(ImageImport::Hooks hooks) { hooks_ = std::move(hooks); }
    controls::CTextEdit& nameEdit() { return *name_; }
    QProgressBar& progress() { return *progress_; }
    QLabel& status() { return *status_; }
    bool copying() const { return worker_.joinable(); }
    // Reads the export file; true when it could be read (its name then fills the name box).
    bool ChooseExport(const std::string& native_path);
    void OnPick();
    void OnImport();
    void OnStop();
    // The worker has ended (its outcome), on the UI thread.
    void OnFinished(const ImportOutcome& outcome);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void setIdle(bool idle);
    void joinWorker();

    ImageContext& context_;
    ImageImport::Hooks hooks_;
    controls::CTextEdit* name_;
    controls::CSkinButton* pick_;
    controls::CSkinButton* import_;
    controls::CSkinButton* stop_;
    QProgressBar* progress_;
    QLabel* status_;
    std::string export_file_;
    std::optional<ExportInfo> info_;
    std::unique_ptr<ImageImport> import_run_;
    std::thread worker_;
    bool close_requested_ = false;
};

}  // namespace lumisk::diskless
