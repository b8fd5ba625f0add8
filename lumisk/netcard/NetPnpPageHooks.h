#pragma once
// What the network-card windows ask of the program: message boxes and the files dialog.
// The program uses Qt's boxes; tests answer them. UI thread only.
#include <functional>
#include <string>

class QWidget;

namespace netcard {

enum NetPnpIcon { kNetPnpInformation = 0, kNetPnpQuestion = 1, kNetPnpError = 2, kNetPnpNone = 3 };

struct NetPnpPageHooks {
    // A box with OK (caption and text GBK).
    std::function<void(QWidget* parent, const std::string& caption, const std::string& text, int icon)> show_box;
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget* parent, const std::string& caption, const std::string& text)> ask;
    // An INF file chosen by the operator (native path); empty when cancelled. The picker opens
    // in the folder of `field` (the path in the dialog's edit).
    std::function<std::string(QWidget* parent, const std::string& field)> pick_inf;

    // Qt message boxes and file dialog.
    static NetPnpPageHooks Default();
};

}  // namespace netcard
