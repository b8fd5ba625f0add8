#pragma once
// Import of a driver INF into a driver store for one PCI device, and removal of a device.
//
// An import writes everything first and the indexes last: the section registry files, the
// total registry file (the sections joined, then the diskless parameter lines), the driver
// files and ThisPNP.inf, each through a temporary file and a rename; only then are the
// index tables changed and PnpSecond.xml and PnpFirst.xml saved. Any failure returns false
// and leaves the previous indexes (on disk and in memory) as they were, and every file an
// index entry names still present. A removal saves the indexes first and deletes afterwards
// only files that no remaining package names. Runs on the caller's thread (the import worker).
#include <functional>
#include <map>
#include <string>

#include "netcard/PnpAdvParams.h"
#include "netcard/PnpIndexStore.h"
#include "netcard/PnpInfReader.h"

namespace netcard {

struct PnpImportResult {
    int valid = 0;           // 1 when the INF passed the version check
    std::string card_name;   // NetworkCarName of the device, set once the driver is found
    std::string error;       // why the import failed: a Chinese text (GBK) as the import box shows it
};

// Called with 10, 20, 50, 80 and 100 as the import goes on.
using PnpProgress = std::function<void(int percent)>;

bool ImportPnpDriver(PnpIndexStore& store, const std::string& hwid_text, const std::string& inf_path,
                     PnpImportResult* result, const PnpProgress& progress = {});

// false when the device is not in the store or the indexes could not be saved (nothing is
// deleted then).
bool RemovePnpDriver(PnpIndexStore& store, const std::string& hwid_text, std::string* error = nullptr);

// Index entry and package of a found driver. false when a text exceeds what the index files
// hold (card name or file names over 127 bytes, service over 14, group over 30).
bool FillIndexEntries(const PnpDeviceDriver& driver, PnpFirstEntry* entry, PnpSecondEntry* package,
                      std::string* error = nullptr);
// Puts "<device folder>\total_.reg.reg" in front of a non-empty registry file list.
void AddTotalRegFile(PnpSecondEntry* package);
// Values that switch off jumbo frames, flow control, offloads, energy saving and interrupt
// moderation, by parameter name.
std::map<std::string, int> SelectDisklessParams(const PnpAdvParams& params);
// The lines appended to a total registry file for those values (empty when there are none).
std::string DisklessParamLines(const std::map<std::string, int>& values);

}  // namespace netcard
