#pragma once
// The message boxes of the client pages, as calls the presenters make: the Qt views show real
// boxes, tests answer from a script. Texts are GBK. UI thread.
#include <string>

namespace lumisk::client {

class ClientPrompt {
public:
    enum Icon { kNoIcon = 0, kInformation = 1, kQuestion = 2, kError = 3 };
    virtual ~ClientPrompt() = default;
    // A notice with OK.
    virtual void show(const std::string& caption, const std::string& text, Icon icon) = 0;
    // A question with OK and Cancel (or Yes and No); true for OK or Yes.
    virtual bool confirm(const std::string& caption, const std::string& text, Icon icon) = 0;
};

}  // namespace lumisk::client
