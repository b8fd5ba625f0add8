#include "policy/PolicySection.h"

#include "barserver/Tcppktmgr.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "policy/CDlgAutoRunTask.h"
#include "policy/CDlgSystemSetMgr.h"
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
    dialog.exec();
}

}  // namespace lumisk::policy
