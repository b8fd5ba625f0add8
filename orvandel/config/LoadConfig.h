#pragma once
// Reading config.xml into the record, and the one value rewritten at run time.
#include <cstdint>
#include <functional>
#include <string>

#include "config/XmlConfig.h"

namespace cybs::config {

// Fills the record from config.xml beside the executable. Always true: a missing or broken
// file is logged ("bs read config.xml failed") and the defaults stay. Main thread, start-up.
bool LoadConfig(XmlConfig& config);

// The same for a given folder and executable name; `local_ip` gives the host's first IPv4
// address (empty when unknown). Used by LoadConfig and by tests.
bool load_config_from(XmlConfig& config, const std::string& exe_dir, const std::string& exe_name,
                      const std::function<std::string()>& local_ip);

// Rewrites the element bsp2p_port of config.xml (beside the executable) with the port, as the
// last child of idc, keeping every other element. The running record is not changed.
// False when the file has no idc element or cannot be written; the file then stays as it was.
// Any thread.
bool save_bsp2p_port(uint32_t port);
bool save_bsp2p_port_in(const std::string& xml_path, uint32_t port);

}  // namespace cybs::config
