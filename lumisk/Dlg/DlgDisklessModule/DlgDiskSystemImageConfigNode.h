#pragma once
// The configurations of the image selected in the system image dialog's tree: create,
// rename (never the image's first configuration), delete (refused while an online client runs
// one of its restore points), merge (after the warning) and copy; each row's "还原点设置"
// opens the restore points of that configuration. Reloads on 25619. UI thread only.
#include <QWidget>

#include <vector>

#include "Dlg/DlgDisklessModule/ImageContext.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "msg/Observer.h"

namespace lumisk::controls {
class CXListCtrl;
class CSkinButton;
}

namespace lumisk::diskless {

class DlgDiskSystemImageConfigNode : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Column { kColName = 0, kColTime = 1, kColSnapshots = 2 };

    DlgDiskSystemImageConfigNode(ImageContext& context, QWidget* parent = nullptr);
    ~DlgDiskSystemImageConfigNode() override;

    // The tree's callback for an image node: remembers the image and reloads (25619).
    void OnSelectImage(uint32_t image_id);
    uint32_t imageId() const { return image_id_; }
    controls::CXListCtrl& list() { return *list_; }
    std::vector<uint32_t> selectedKeys() const;
    void load();
    void updateButtons();
    ConfigButtons buttons() const { return buttons_; }

    void OnCreate();
    void OnModify();
    void OnCopy();
    void OnMerge();
    void OnDelete();
    void OnSnapshots(int row);

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ImageContext& context_;
    uint32_t image_id_ = 0;
    controls::CXListCtrl* list_;
    controls::CSkinButton* create_;
    controls::CSkinButton* modify_;
    controls::CSkinButton* delete_;
    controls::CSkinButton* merge_;
    controls::CSkinButton* copy_;
    ConfigButtons buttons_;
};

}  // namespace lumisk::diskless
