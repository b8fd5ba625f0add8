#pragma once
// "游戏路径设置": edits the folder of one package and checks its form; OK hands the folder to
// send and closes only when the request left. UI thread only.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLineEdit;

namespace lumisk::resource {

class DlgResourcePathUpdate : public QDialog {
    Q_OBJECT
public:
    // browse: the folder picker, given the edit's text and giving a Windows-form folder of the
    // server (nullopt when cancelled; unset: "..." does nothing). inform shows a refusal (caption, text).
    DlgResourcePathUpdate(std::string path,
                          std::function<std::optional<std::string>(const std::string& current)> browse,
                          std::function<void(const std::string&, const std::string&)> inform,
                          QWidget* parent = nullptr);

    // false: the folder did not leave (no link); the dialog stays open with it. Unset: OK only
    // closes.
    std::function<bool(const std::string& path)> send;

    const std::string& GetPath() const { return path_; }
    QLineEdit& pathEdit() { return *edit_; }
    void OnBnClickedBrowse();
    void OnBnClickedOk();

private:
    std::string path_;
    std::function<std::optional<std::string>(const std::string&)> browse_;
    std::function<void(const std::string&, const std::string&)> inform_;
    QLineEdit* edit_;
};

}  // namespace lumisk::resource
