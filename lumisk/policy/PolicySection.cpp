#include "policy/PolicySection.h"

#include <QMessageBox>
#include <QPushButton>

#include "barserver/Tcppktmgr.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "policy/CDlgAutoRunTask.h"
#include "policy/CDlgDesktopShortCut.h"
#include "policy/CDlgSystemSetMgr.h"
#include "policy/DLgP2PNatSet.h"
#include "policy/ProcessSafeCenterSetDlg.h"

namespace lumisk::policy {

PolicySection::PolicySection(QWidget* window)
    : window_(window), prompt_(window), requests_(cy::bv::Tcppktmgr::instance()) {}

void PolicySection::OpenSafetyCentre() {
    ProcessSafeCenterSetDlg dialog(*cy::bv::DataMgr::instance(), requests_, prompt_, window_);
    dialog.exec();
}

void PolicySection::OpenBootTasks() {
    CDlgAutoRunTask dialog(*cy::bv::DataMgr::instance(), requests_, prompt_, &cy::msg::NotifyMgr::instance(), window_);
    dialog.exec();
}

void PolicySection::OpenSystemSettings(int tab) {
    CDlgSystemSetMgr dialog(*cy::bv::DataMgr::instance(), requests_, cy::msg::NotifyMgr::instance(), tab, window_);
    dialog.open_p2p_settings = [this, &dialog] {
        DLgP2PNatSet settings(*cy::bv::DataMgr::instance(), requests_, &cy::msg::NotifyMgr::instance(),
                              [&dialog](const std::string& caption, const std::string& text) {
                                  QMessageBox::information(&dialog, controls::gbk::toQString(caption),
                                                           controls::gbk::toQString(text));
                              },
                              &dialog);
        settings.exec();
    };
    dialog.exec();
}

void PolicySection::OpenShortcuts() {
    CDlgDesktopShortCut::Ui ui;
    ui.confirm = [this](const std::string& caption, const std::string& text) {
        return QMessageBox::warning(window_, controls::gbk::toQString(caption), controls::gbk::toQString(text),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    // "选择使用方式": keep (0), overwrite (1), give up (2, also when closed).
    ui.template_choice = [this] {
        QMessageBox box(QMessageBox::NoIcon, controls::gbk::toQString("选择使用方式"), QString(), QMessageBox::NoButton,
                        window_);
        QAbstractButton* keep = box.addButton(controls::gbk::toQString("保留当前分组设置"), QMessageBox::AcceptRole);
        QAbstractButton* overwrite = box.addButton(controls::gbk::toQString("覆盖当前分组设置"), QMessageBox::AcceptRole);
        box.addButton(controls::gbk::toQString("放弃使用"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == keep ? 0 : box.clickedButton() == overwrite ? 1 : 2;
    };
    CDlgDesktopShortCut dialog(*cy::bv::DataMgr::instance(), requests_, &cy::msg::NotifyMgr::instance(), ui, nullptr,
                               window_);
    dialog.exec();
}

}  // namespace lumisk::policy
