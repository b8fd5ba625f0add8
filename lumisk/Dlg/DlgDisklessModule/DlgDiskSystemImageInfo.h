#pragma once
// The image list of the system image dialog: name, capacity and the image file's folder on
// its server (a button that opens the folder when it lies on this machine); rename, delete
// (images a client uses are refused, one message each, the others still sent) and mount;
// a double click selects the image in the tree (25618). Follows 25617. UI thread only.
#include <QWidget>

#include <vector>

#include "Dlg/DlgDisklessModule/ImageContext.h"
#include "msg/Observer.h"

namespace lumisk::controls {
class CXListCtrl;
class CSkinButton;
}

namespace lumisk::diskless {

class DlgDiskSystemImageInfo : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Column { kColName = 0, kColCapacity = 1, kColPath = 2 };

    DlgDiskSystemImageInfo(ImageContext& context, QWidget* parent = nullptr);
    ~DlgDiskSystemImageInfo() override;

    controls::CXListCtrl& list() { return *list_; }
    // Image ids of the selected rows in ascending row order.
    std::vector<uint32_t> selectedImages() const;
    uint32_t firstSelectedImage() const;
    void refresh();
    void OnRename();
    void OnDelete();
    void OnMount();
    void OnDoubleClick();
    void updateButtons();
    bool renameEnabled() const;
    bool deleteEnabled() const;

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ImageContext& context_;
    controls::CXListCtrl* list_;
    controls::CSkinButton* rename_;
    controls::CSkinButton* delete_;
};

}  // namespace lumisk::diskless
