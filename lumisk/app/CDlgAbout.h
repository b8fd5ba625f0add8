#pragma once
// The about box "关于岚桥下载器3.0": versions of the bar server (from its log-in answer), of
// the personal-disk server and of this console, and two links. UI thread only.
#include <QDialog>

#include <string>

class QLabel;

namespace cy::bv {
class DataMgr;
}

namespace lumisk::app {

struct VersionPair {
    std::string first;   // product version (GBK), "" when unknown
    std::string second;  // file version (GBK), may be ""
};

class CDlgAbout : public QDialog {
    Q_OBJECT
public:
    CDlgAbout(VersionPair server, VersionPair personal_disk, VersionPair console, QString forum_url, QString home_url,
              QWidget* parent = nullptr);

    // The versions text of the box (GBK): "版本未知" for an empty first text, the second text
    // after three blanks when there is one.
    static std::string VersionsText(const VersionPair& server, const VersionPair& personal_disk,
                                    const VersionPair& console);
    // The server's versions from its log-in answer and the personal-disk server's, as the data
    // model keeps them.
    static VersionPair ServerVersions(cy::bv::DataMgr& model);
    static VersionPair PersonalDiskVersions(cy::bv::DataMgr& model);
    QString versionsLabel() const;

private:
    QLabel* versions_;
};

}  // namespace lumisk::app
