#pragma once
// ClientPrompt as Qt message boxes over a parent window. UI thread.
#include "client/ClientPrompt.h"

class QWidget;

namespace lumisk::client {

class QtClientPrompt : public ClientPrompt {
public:
    explicit QtClientPrompt(QWidget* parent) : parent_(parent) {}
    void show(const std::string& caption, const std::string& text, Icon icon) override;
    bool confirm(const std::string& caption, const std::string& text, Icon icon) override;

private:
    QWidget* parent_;
};

}  // namespace lumisk::client
