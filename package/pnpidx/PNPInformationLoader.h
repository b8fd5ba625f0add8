#pragma once
// The one reader and writer of the driver index files PnpFirst.xml and PnpSecond.xml of the six
// store folders (official PNP and local LPNP, each for 5.1 32-bit, 6.1 32-bit and 6.1 64-bit
// clients), and the keeper of the local store's folders.
//
// Reading keeps the documents' own rules: the records from the first "VenDev" (or
// "SecondIndex") element on; a later device of the same ids replaces the earlier one; a second
// package of the same id ends the read with false, the first kept. Texts longer than their
// fields are cut at a GBK character boundary; a record naming a file that is longer than 127
// bytes or that would lead out of the store folder is refused with a log line. Writing goes
// through a temporary file and a rename, PnpSecond.xml first, so a failed write keeps the old
// files (and a new package is never named by PnpFirst.xml before its files are listed).
// Any thread; mutex_ guards the contexts' documents and maps while they are loaded, reset or
// written (callers guard look-ups with their own locks).
#include <mutex>
#include <string>

#include "platform/atomic_file.h"
#include "pnpidx/PNPInfoContextEx.h"

namespace pnpidx {

class PNPInformationLoader {
public:
    static constexpr size_t kContexts = 6;
    // Store folder and system folder of each context, in context order.
    static constexpr const char* kStore[kContexts] = {"PNP", "LPNP", "PNP", "LPNP", "PNP", "LPNP"};
    static constexpr const char* kSystem[kContexts] = {"5.1_x86", "5.1_x86", "6.1_x86",
                                                       "6.1_x86", "6.1_x64", "6.1_x64"};

    virtual ~PNPInformationLoader() = default;

    // Binds the six contexts and the native program folder, makes the local store's folders and
    // loads every context. false when already bound or when LPNP cannot be made a folder.
    bool Init(PNPInfoContextEx* contexts, const std::string& program_folder);
    bool LoadAll();
    void ResetContexts(PNPInfoContextEx* first, size_t count);
    // Loads the two documents of each context; a missing or broken file is a Warning only.
    bool CreateDocument(PNPInfoContextEx* first, size_t count);
    // Reads a loaded context's documents into its maps.
    bool LoadSingleContextElement(PNPInfoContextEx& context);
    // Writes the context's maps back into its two files; false (old files kept) on failure.
    bool WriteMemoryToFile(PNPInfoContextEx& context);
    bool ReadPnpFirstIndexByRoot(PNPInfoContextEx* context, const TiXmlElement* root);
    bool ReadPnpSecondIndexByRoot(PNPInfoContextEx* context, const TiXmlElement* root);
    // LPNP and its three system folders as folders: a plain file or a link in their place is
    // replaced (a link is removed, never followed). false when LPNP cannot be made a folder.
    bool CheckLPNPDirExist();

    // The native folder of a store ("PNP" or "LPNP") under the program folder, found without
    // regard to case; the name as given when it does not exist.
    std::string store_root(const char* store) const;
    // Tests: the write step of the index files' replacement (one that fails after N bytes).
    void set_write_step(platform::WriteStep step);

private:
    std::string context_folder(size_t index) const;

    std::mutex mutex_;
    std::string program_folder_;            // set once by Init
    PNPInfoContextEx* contexts_ = nullptr;  // set once by Init
    platform::WriteStep write_step_;        // guarded by mutex_
};

// Cuts a GBK text to at most max bytes without splitting a double-byte character.
std::string cut_gbk(const std::string& text, size_t max);

}  // namespace pnpidx
