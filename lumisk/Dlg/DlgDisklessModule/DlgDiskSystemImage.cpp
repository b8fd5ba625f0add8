/*
 * Shows the images as a tree and, beside it, one of two pages: the image list for the root node or
 * the configuration list for an image node. A selection change runs onSelectionChanged, which
 * swaps the page and calls the node's stored callback; that callback passes the image id to the
 * configuration page. node_data_ ties each tree item to its kind and id, so an item and its entry
 * must be added and removed together. Notifications from the bus refresh the tree or move the
 * selection, which then takes the same path as a click.
 */
#include "Dlg/DlgDisklessModule/DlgDiskSystemImage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>

#include "Dlg/DlgDisklessModule/DlgDiskSystemImageConfigNode.h"
#include "Dlg/DlgDisklessModule/DlgDiskSystemImageInfo.h"
#include "controls/CSkinButton.h"
#include "controls/GbkText.h"
#include "controls/MaskedBitmap.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

namespace {
constexpr int kTreeWidth = 185;
constexpr int kButtonRow = 40;
}  // namespace

DlgDiskSystemImage::DlgDiskSystemImage(ImageContext& context, QWidget* parent)
    : QDialog(parent), context_(context), tree_(new QTreeWidget(this)),
      image_list_(new DlgDiskSystemImageInfo(context, this)),
      config_list_(new DlgDiskSystemImageConfigNode(context, this)), buttons_(new QWidget(this)) {
    setWindowTitle(toQString("镜像管理"));
    resize(900, 520);
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    tree_->setHeaderHidden(true);
    const auto images = controls::LoadBitmapStrip(QString::fromStdString(context_.images_dir + "/tree_view_image_list.bmp"), 16);
    QTreeWidgetItem* root = addNode(nullptr, "全部系统镜像", kRoot, 0);
    // A strip that failed to load or is too short leaves the node without an icon.
    if (images.size() > 14) root->setIcon(0, QIcon(images[14]));
    root->setExpanded(true);
    image_list_->hide();
    config_list_->hide();

    auto* row = new QHBoxLayout(buttons_);
    row->addStretch(1);
    const QString skin = QString::fromStdString(context_.images_dir + "/btn_bkg.bmp");
    for (const char* caption : {"挂载镜像", "导入镜像", "关闭"}) {
        auto* button = new controls::CSkinButton(buttons_);
        button->LoadImageFile(skin);
        button->setText(toQString(caption));
        button->setFixedSize(100, 26);
        row->addWidget(button);
        // Copied into a string because the lambda outlives the loop, and so that == compares the
        // characters and not two pointers.
        const std::string which = caption;
        connect(button, &QAbstractButton::clicked, this, [this, which] {
            if (which == "挂载镜像") OnMount();
            else if (which == "导入镜像") {
                if (context_.open_import) context_.open_import();
            } else {
                close();
            }
        });
    }
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { onSelectionChanged(); });
    refreshTree();
    tree_->setCurrentItem(root);
    // Puts the first page in place even if setting the current item raised no signal; a second run
    // for the same node does no harm.
    onSelectionChanged();
    if (context_.bus) {
        context_.bus->subscribe(cy::msg::kNotifyImages, this);
        context_.bus->subscribe(kNotifySelectImage, this);
    }
}

DlgDiskSystemImage::~DlgDiskSystemImage() {
    if (context_.bus) {
        context_.bus->unsubscribe(cy::msg::kNotifyImages, this);
        context_.bus->unsubscribe(kNotifySelectImage, this);
    }
}

void DlgDiskSystemImage::resizeEvent(QResizeEvent*) {
    // The tree and the pages end 8 pixels above the button row: at 900 by 520 they are 472 high
    // and the page is 715 wide. The lower bound of 0 keeps a very small window from giving
    // negative sizes.
    const int height = std::max(0, this->height() - kButtonRow - 8);
    tree_->setGeometry(0, 0, kTreeWidth, height);
    image_list_->setGeometry(kTreeWidth, 0, std::max(0, width() - kTreeWidth), height);
    config_list_->setGeometry(kTreeWidth, 0, std::max(0, width() - kTreeWidth), height);
    buttons_->setGeometry(0, this->height() - kButtonRow, width(), kButtonRow);
}

QTreeWidgetItem* DlgDiskSystemImage::addNode(QTreeWidgetItem* parent, const std::string& text, int kind, uint32_t id) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, toQString(text));
    app::TreeData::Callback callback;
    if (kind == kImage) {
        // Set for image nodes only; the root's callback stays empty because its page needs no
        // image id.
        callback = [this](int, int image) {
            config_list_->OnSelectImage(static_cast<uint32_t>(image));
            return image;
        };
    }
    // The map owns the data while Qt owns the item; the raw item pointer is just the key and must
    // not stay here after the item is deleted.
    node_data_[item] = std::make_unique<app::DiskLessServerImageTreeData>(kind, 0, static_cast<int>(id), callback);
    return item;
}

QTreeWidgetItem* DlgDiskSystemImage::rootNode() const {
    for (const auto& [item, data] : node_data_) {
        if (data->kind() == kRoot) return item;
    }
    return nullptr;
}

QTreeWidgetItem* DlgDiskSystemImage::imageNode(uint32_t image_id) const {
    for (const auto& [item, data] : node_data_) {
        if (data->kind() == kImage && static_cast<uint32_t>(data->second()) == image_id) return item;
    }
    return nullptr;
}

// Brings the image nodes in line with the model without rebuilding the tree, so surviving nodes
// keep their selection. With nodes 1, 2, 3 and model images 2, 3, 4, node 1 is removed, 2 and 3
// get their current names, and 4 is added.
void DlgDiskSystemImage::refreshTree() {
    std::map<uint32_t, cy::bv::ImageInfo> images;
    context_.model->get_image_list(images);
    QTreeWidgetItem* root = rootNode();
    if (!root) return;
    std::vector<QTreeWidgetItem*> gone;
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* child = root->child(i);
        auto found = images.find(static_cast<uint32_t>(node_data_.at(child)->second()));
        if (found == images.end()) {
            // Collected first and deleted after the loop, since a deletion here would shift the
            // child indexes being walked.
            gone.push_back(child);
        } else {
            child->setText(0, toQString(found->second.name));
            // What remains in the map after the loop are the images that have no node yet.
            images.erase(found);
        }
    }
    for (QTreeWidgetItem* item : gone) {
        // The entry goes before the item: if the deletion changes the selection,
        // onSelectionChanged finds no data for the dying item and ignores it.
        node_data_.erase(item);
        delete item;
    }
    const auto pictures = controls::LoadBitmapStrip(QString::fromStdString(context_.images_dir + "/tree_view_image_list.bmp"), 16);
    for (const auto& [id, image] : images) {
        QTreeWidgetItem* item = addNode(root, image.name, kImage, id);
        if (pictures.size() > 15) item->setIcon(0, QIcon(pictures[15]));
    }
    root->setExpanded(true);
}

void DlgDiskSystemImage::onSelectionChanged() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || !node_data_.count(item)) return;
    const app::DiskLessServerImageTreeData& data = *node_data_.at(item);
    QWidget* page = data.kind() == kRoot ? static_cast<QWidget*>(image_list_) : config_list_;
    // Going from one image to another keeps the same page, so it is hidden only when the kind of
    // node changes.
    if (shown_ && shown_kind_ != data.kind()) shown_->hide();
    page->show();
    shown_ = page;
    shown_kind_ = data.kind();
    data.value();  // the node's callback: an image node loads its configurations
}

void DlgDiskSystemImage::OnMount() {
    uint32_t image = 0;
    QTreeWidgetItem* item = tree_->currentItem();
    if (item && node_data_.count(item) && node_data_.at(item)->kind() == kImage)
        image = static_cast<uint32_t>(node_data_.at(item)->second());
    // An image node chosen in the tree takes precedence; the list's selection counts when the tree
    // gives none. Id 0 stands for no image throughout.
    if (image == 0) image = image_list_->firstSelectedImage();
    if (image == 0) {
        if (context_.inform) context_.inform("提示", kChooseImageFirst);
        return;
    }
    if (context_.open_mount) context_.open_mount(image);
}

void DlgDiskSystemImage::handle_notify(uint32_t id, uint32_t wparam, int32_t, const cy::msg::Payload&, int32_t) {
    if (id == cy::msg::kNotifyImages) refreshTree();
    if (id == kNotifySelectImage && wparam != 0) {
        // An image without a node is ignored. Otherwise the new current item leads to
        // onSelectionChanged, which loads its configurations.
        if (QTreeWidgetItem* node = imageNode(wparam)) tree_->setCurrentItem(node);
    }
}

}  // namespace lumisk::diskless
