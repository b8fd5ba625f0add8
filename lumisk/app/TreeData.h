#pragma once
// Item data that pages attach to the nodes of their trees. Held by value or through the base
// with a virtual destructor, so a subclass deleted as a TreeData is freed whole.
#include <functional>

namespace lumisk::app {

class TreeData {
public:
    using Callback = std::function<int(int id, int second)>;
    TreeData(int kind, int id, Callback callback = {}, int extra = 0)
        : kind_(kind), id_(id), extra_(extra), callback_(std::move(callback)) {}
    virtual ~TreeData() = default;

    // The node's value: callback(id, 0) when there is a callback, else the id.
    virtual int value() const { return callback_ ? callback_(id_, 0) : id_; }
    int id() const { return id_; }
    int extra() const { return extra_; }
    int kind() const { return kind_; }

protected:
    int kind_, id_, extra_;
    Callback callback_;
};

// Nodes that carry a second number (a server, an image, a package class): callback(id, second)
// when there is a callback, else the second number.
class DiskLessServerTreeData : public TreeData {
public:
    DiskLessServerTreeData(int kind, int id, int second, Callback callback = {}, int extra = 0)
        : TreeData(kind, id, std::move(callback), extra), second_(second) {}
    int value() const override { return callback_ ? callback_(id_, second_) : second_; }
    int second() const { return second_; }

private:
    int second_;
};

using DiskLessServerImageTreeData = DiskLessServerTreeData;
using IDCPkgClassTreeData = DiskLessServerTreeData;
using LocalPkgClassTreeData = DiskLessServerTreeData;

}  // namespace lumisk::app
