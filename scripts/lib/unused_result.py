#!/usr/bin/env python3
"""Runs clang's -fsyntax-only over every translation unit of a build's compile_commands.json with only
-Wunused-result on, as an error, and fails on any report.

g++ does not report an ignored [[nodiscard]] result of a call through a pointer to a virtual function
(a service interface); clang does. The build's own flags are kept but for those clang does not know
(the GB18030 execution charset: clang only has UTF-8) and those that only cost time here (code
generation, debug info, sanitizers).

    unused_result.py BUILD_DIR [-j JOBS] [--source-root DIR] [--dirs FOLDER...]

Prints each report and, at the end, the number of units checked, of units reported and the wall time.
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import time

# Flags dropped with their value in the next argument.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
# Flags dropped alone, or by their prefix.
DROP = {"-c", "-MD", "-MMD", "-Werror", "-fno-omit-frame-pointer"}
DROP_PREFIX = ("-fexec-charset=", "-fsanitize", "-fno-sanitize", "-g", "-O", "-W")
CHECK_FLAGS = ["-fsyntax-only", "-Wno-everything", "-Werror=unused-result", "-fcolor-diagnostics"
               if sys.stdout.isatty() else "-fno-color-diagnostics"]


def clang_command(command, clang):
    """The build's compile command turned into clang's syntax check, without the compiler launcher."""
    args = shlex.split(command)
    # A launcher (ccache) may come before the compiler: the compiler is the first argument that
    # is not the launcher.
    while args and os.path.basename(args[0]) in ("ccache", "sccache"):
        args = args[1:]
    out = [clang]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in DROP_WITH_VALUE:
            skip = True
        elif arg in DROP or arg.startswith(DROP_PREFIX):
            pass
        else:
            out.append(arg)
    return out + CHECK_FLAGS


def check(entry, clang):
    result = subprocess.run(clang_command(entry["command"], clang), cwd=entry["directory"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return entry["file"], result.returncode, result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--source-root", default=os.getcwd(),
                        help="only units below this folder and outside the build folder are checked")
    parser.add_argument("--dirs", nargs="*", default=[],
                        help="only units in these folders of the source root (default: all)")
    parser.add_argument("--clang", default="clang++")
    options = parser.parse_args()

    build_dir = os.path.realpath(options.build_dir)
    root = os.path.realpath(options.source_root)
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    # Generated units (moc, the packet printers) are not ours to mend.
    prefixes = tuple(os.path.join(root, d) + os.sep for d in options.dirs) or (root + os.sep,)
    units = [e for e in entries
             if os.path.realpath(e["file"]).startswith(prefixes)
             and not os.path.realpath(e["file"]).startswith(build_dir + os.sep)]
    if not units:
        print(f"no unit below {root} in {build_dir}/compile_commands.json", file=sys.stderr)
        return 1

    started = time.monotonic()
    reported = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for file, code, text in pool.map(lambda e: check(e, options.clang), units):
            if code != 0 or text.strip():
                reported.append(os.path.relpath(file, root))
                sys.stdout.write(text)
    seconds = time.monotonic() - started
    print(f"unused-result check: {len(units)} units, {len(reported)} reported, "
          f"{seconds:.0f} s at -j{options.jobs}")
    for file in reported:
        print(f"  reported: {file}")
    return 1 if reported else 0


if __name__ == "__main__":
    sys.exit(main())
