// Lumisk, the administration console.
#include <csignal>

#include "app/CBarserverViewApp.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    lumisk::app::CBarserverViewApp app;
    return app.run(argc, argv);
}
