/*
 * Sorts the arguments into three outcomes: an empty result to run the server, an answer on stdout
 * with status 0, or a refusal on stderr with a non-zero status. An option is answered only when it
 * is the sole argument, and matching is exact, so case matters.
 */
#include "startup/CommandLine.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/file_version.h"
#include "base/module_path.h"

namespace orvandel {

namespace {

constexpr const char* kUsage = "usage: orvandel [--help | --version]\n";

// The version the server also tells its peers at log-in.
void print_version() {
    std::printf("orvandel %s\n", base::get_product_version(base::get_module_file_name()).c_str());
}

void print_help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "Runs the bar server in the foreground. It takes its files from its own folder (config.xml,\n"
        "orvandel.ini, data/, log/), holds a lock so that one server runs per lock folder, and stops\n"
        "cleanly on SIGTERM, SIGINT or SIGHUP.\n"
        "\n"
        "  --help     this text\n"
        "  --version  the server's version\n"
        "\n"
        "Environment:\n"
        "  ORVANDEL_LOCK_DIR  the folder of the lock and the heartbeat file (default /run/lock, or\n"
        "                     the program's folder where /run/lock cannot be written)\n"
        "  NOTIFY_SOCKET      systemd's notify socket: READY=1 when started, WATCHDOG=1 each second\n",
        stdout);
}

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv) {
    // Also covers an argc of 0, and must come before argv[1] is read.
    if (argc <= 1) return std::nullopt;
    const std::string_view first = argv[1];
    if (argc == 2 && first == "--version") {
        print_version();
        return 0;
    }
    if (argc == 2 && (first == "--help" || first == "-h")) {
        print_help();
        return 0;
    }
    // The first argument that is not one of the above, or the one after a lone answer.
    const std::string_view refused =
        (first == "--version" || first == "--help" || first == "-h") ? argv[2] : first;
    // When the first argument is a known option, argc is at least 3 here, because the lone forms
    // returned above, so argv[2] exists. `--version x` reports 'x', while `x --version` also
    // reports 'x', as the first argument.
    std::fprintf(stderr, "orvandel: unknown argument '%.*s'\n%s", static_cast<int>(refused.size()),
                 refused.data(), kUsage);
    return kUsageExitStatus;
}

}  // namespace orvandel
