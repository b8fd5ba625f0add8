#pragma once
// The program's own file name and folder (native paths). Read once from /proc/self/exe and
// cached. Any thread.
#include <string>

namespace base {

// "/srv/orv/orvandel"; "" when it cannot be read.
std::string get_module_file_name();
// get_parent_dir of get_module_file_name: "/srv/orv".
std::string get_module_dir();

}  // namespace base
