#pragma once
// "导入镜像": reads an exported image, lets the operator name it, copies its files into the
// main disk server's image folder on the import worker (converting an export of the older
// kind) and announces it (DiskAllInfor); "导入成功！" only once the announcement left, else the
// operator announces again with "通知服务器". The worker reports through queued calls; only the UI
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
    // Announces the imported image (DiskAllInfor) that has not reached the server yet.
    void OnAnnounce();
    // An imported image waits for its announcement to leave ("通知服务器" is shown).
    bool unannounced() const { return unannounced_.has_value(); }
    QWidget& announceButton();
    static constexpr const char* kNotAnnounced =
        "镜像文件已导入，但与服务器的连接已断开，未能通知服务器。请在连接恢复后点击“通知服务器”。";
    static constexpr const char* kCloseUnannounced =
        "导入的镜像尚未通知服务器，关闭后需删除其镜像文件夹才能再次导入。确定要关闭吗？";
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
    controls::CSkinButton* announce_;
    QProgressBar* progress_;
    QLabel* status_;
    std::string export_file_;
    std::optional<ExportInfo> info_;
    std::optional<pkt::bsbv::DiskAllInfor> unannounced_;  // imported, announcement not left yet
    std::unique_ptr<ImageImport> import_run_;
    std::thread worker_;
    bool close_requested_ = false;
};

}  // namespace lumisk::diskless
