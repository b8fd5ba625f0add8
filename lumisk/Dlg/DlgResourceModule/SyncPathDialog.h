#pragma once
// The frame both sync path dialogs share: one row per known package (id, name, global DP and
// the path the chosen disk gives it), a disk choice, OK and Cancel. The dialogs fill the
// choices, compute the path column and send their requests on OK. UI thread only.
#include <QDialog>

#include <string>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceContext.h"

class QComboBox;
class QLabel;

namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::resource {

class SyncPathDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { kColId = 0, kColName, kColGlobalDp, kColPath, kColumns };

    controls::CXListCtrl& pkgList() { return *list_; }
    QComboBox& diskCombo() { return *combo_; }
    // The choices in their order (GBK) and the one shown now.
    const std::vector<std::string>& choices() const { return choices_; }
    std::string choiceText() const;
    // Picks a choice by its text (as the operator would); false when there is none such.
    bool choose(const std::string& text);
    virtual void OnOK() = 0;

protected:
    SyncPathDialog(ResourceContext context, std::vector<uint32_t> pkg_ids, const char* title, const char* label,
                   const char* path_caption, QWidget* parent);
    void fillRows();
    void setChoices(std::vector<std::string> choices, int selected);
    // path_join(path_join(base, the package's storage folder), name).
    std::string joinedPath(const std::string& base, const pkt::bsbv::PkgInfoItem& pkg);
    virtual void OnChoiceChanged() = 0;

    ResourceContext context_;
    std::vector<uint32_t> pkg_ids_;
    controls::CXListCtrl* list_;
    QComboBox* combo_;
    QLabel* title_line_;

private:
    std::vector<std::string> choices_;
};

}  // namespace lumisk::resource
