#pragma once
// "镜像管理": the tree of system images ("全部系统镜像" and one node per image) beside the image
// list or the selected image's configurations, with "挂载镜像", "导入镜像" and "关闭". The image
// nodes follow the data model (25617); 25618 selects an image's node. Modal; UI thread only.
#include <QDialog>

#include <map>
#include <memory>

#include "Dlg/DlgDisklessModule/ImageContext.h"
#include "app/TreeData.h"
#include "msg/Observer.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace lumisk::diskless {

class DlgDiskSystemImageInfo;
class DlgDiskSystemImageConfigNode;

class DlgDiskSystemImage : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Kind { kRoot = 15, kImage = 16 };
    // Told when "挂载镜像" is pressed with no image chosen in the tree or the list.
    static constexpr const char* kChooseImageFirst = "请先选择要挂载的镜像！";

    explicit DlgDiskSystemImage(ImageContext& context, QWidget* parent = nullptr);
    ~DlgDiskSystemImage() override;

    QTreeWidget& tree() { return *tree_; }
    DlgDiskSystemImageInfo& imageList() { return *image_list_; }
    DlgDiskSystemImageConfigNode& configList() { return *config_list_; }
    QWidget* shownPage() const { return shown_; }
    QTreeWidgetItem* rootNode() const;
    QTreeWidgetItem* imageNode(uint32_t image_id) const;
    void refreshTree();
    void OnMount();

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onSelectionChanged();
    QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const std::string& text, int kind, uint32_t id);

    ImageContext& context_;
    QTreeWidget* tree_;
    DlgDiskSystemImageInfo* image_list_;
    DlgDiskSystemImageConfigNode* config_list_;
    QWidget* buttons_;
    std::map<QTreeWidgetItem*, std::unique_ptr<app::DiskLessServerImageTreeData>> node_data_;
    QWidget* shown_ = nullptr;
    int shown_kind_ = -1;
};

}  // namespace lumisk::diskless
