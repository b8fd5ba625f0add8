#pragma once
// "制作索引": builds the package index "cyqndspkg.idx" of a local package folder on a thread of
// its own with the shared index maker, shows the progress, saves the index (a temporary file
// renamed into place) and closes itself. What the index has to leave out (names with no GBK
// form, symbolic links, subfolders that cannot be listed) is listed and the operator is asked before such an index is saved; "no" saves nothing and
// leaves the dialog open on its lines. The package editor reads the total size afterwards:
// 0 means no index was made (a file could not be read, the folder holds no data, the save
// failed or was declined). The dialog cannot be closed while a thread runs, so the thread never
// outlives it. UI thread only, except where a method says otherwise.
#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkgidx/pkg_idx_file.h"
#include "pkgidx/pkg_idx_maker.h"

class QLabel;
class QListWidget;

namespace lumisk::resource {

// The outcome of one index run.
struct LocalPkgIndexResult {
    bool built = false;  // every file was read
    bool saved = false;  // the index file replaced the old one
    uint64_t total = 0;  // bytes of the folder's files
    // What the index leaves out (names without a GBK form, links, folders that cannot be
    // listed); an index that leaves something out is saved only when the caller agrees.
    std::vector<pkt::pkgidx::PkgIdxSkipped> skipped;
    std::shared_ptr<const pkt::pkgidx::PkgIdxHead> head;  // the index built, while it is not saved
    // What the package editor goes by: 0 unless the index is on disk.
    uint64_t accepted_size() const { return built && saved ? total : 0; }
};

// The index run itself, without a window: makes the index of native_folder, reports each step
// through progress (from the calling thread) and, when every file was read and no name was left
// out, saves it into the folder. An index that leaves names out stays unsaved in the result
// (the caller asks, then calls save_local_pkg_index). A failed save leaves the old index as it
// was. write_step replaces write(2) in tests. Any thread.
LocalPkgIndexResult make_local_pkg_index(const std::string& native_folder,
                                         const std::function<void(const std::string& text, uint32_t percent)>& progress,
                                         const pkt::pkgidx::PkgIdxWriteStep& write_step = {});
// Saves the index a run built (result.head) into its folder; sets result.saved. Any thread.
void save_local_pkg_index(const std::string& native_folder, LocalPkgIndexResult& result,
                          const pkt::pkgidx::PkgIdxWriteStep& write_step = {});
// The question asked before an index that leaves these out is saved: each one's path below the
// folder (platform::log_name) and why.
std::string skipped_names_question(const std::vector<pkt::pkgidx::PkgIdxSkipped>& skipped);
// Why an item was left out, as the dialog's lines and its question say it.
std::string skipped_reason_text(pkt::pkgidx::PkgIdxSkipped::Why why);

class DLgLocalPkgMakeIdx : public QDialog {
    Q_OBJECT
public:
    DLgLocalPkgMakeIdx(std::string native_folder, QWidget* parent = nullptr);
    ~DLgLocalPkgMakeIdx() override;

    // The total size of the folder's files once the index was saved; 0 otherwise.
    uint64_t total_size() const { return total_size_; }

    // Shows a message over the dialog (a message box unless a test replaces it).
    std::function<void(const std::string& caption, const std::string& text)> inform;
    // A yes/no question over the dialog (a question box unless a test replaces it).
    std::function<bool(const std::string& caption, const std::string& text)> confirm;

    // Controls, for tests.
    QLabel& percentLabel() { return *percent_; }
    QListWidget& lineList() { return *lines_; }
    bool running() const { return running_.load(); }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnProgress(const std::string& text, uint32_t percent);
    void OnFinished(const LocalPkgIndexResult& result);
    void OnSaved(const LocalPkgIndexResult& result);
    void joinWorker();

    std::string folder_;
    uint64_t total_size_ = 0;
    QLabel* percent_;
    QListWidget* lines_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    bool started_ = false;
};

}  // namespace lumisk::resource
