#include "policy/PolicySection.h"

#include <QMessageBox>

#include "barserver/Tcppktmgr.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "policy/CDlgAutoRunTask.h"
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

}  // namespace lumisk::policy
