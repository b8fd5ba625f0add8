#pragma once
// The desktop-shortcut icons the console places in the server's folder, in the same layout as
// the server keeps them (orvandel/dbcache/shortcut_icon.h):
//   <update folder>/Image/ShortCut/<PkgClass|Pkg|Custom|SystemTool>/<id>.ico
//   <update folder>/Image/ShortCut/Default/default_..._shortcut.ico
// An .ico source must have an icon file's head. A replaced icon is written to a temporary file and renamed over the old one, so a failed
// copy or a source without an icon leaves the old icon in place. Picked icons wait beside the
// own icons as staged files until their list leaves; what a console that ended left staged is
// owed to nobody and goes when the next console starts (the cache is made). UI thread.
#include <cstdint>
#include <memory>
#include <string>

#include "policy/ShortcutSettings.h"

namespace platform {
class DriveMap;
}

namespace lumisk::app {

class ShortcutIconCache : public policy::ShortcutIcons {
public:
    // The server's drive map (orvandel.ini in the update folder) places its paths for local_path.
    // Removes the staged icons of consoles that have ended (remove_abandoned_staged_icons).
    explicit ShortcutIconCache(std::string update_folder);
    ~ShortcutIconCache() override;

    // "" for a type other than 1 to 4.
    std::string get_icon_cache_path(uint32_t type, int32_t id) const;
    // "" when the type (and, for type 3, the sub type) has no default icon.
    std::string get_default_icon_path(uint32_t type, int32_t sub_type) const;
    // The icon of source (an .ico copied as is, else the first icon group of the program) becomes
    // the shortcut's icon. false for a missing source, a folder that cannot be made, a source
    // without an icon or a failed write.
    bool replace_shortcut_icon(uint32_t type, int32_t id, const std::string& source) const;

    std::string icon_path(uint32_t type, int32_t id) const override { return get_icon_cache_path(type, id); }
    std::string default_icon_path(uint32_t type, int32_t sub_type) const override {
        return get_default_icon_path(type, sub_type);
    }
    bool replace_icon(uint32_t type, int32_t id, const std::string& source) const override {
        return replace_shortcut_icon(type, id, source);
    }
    std::string stage_icon(uint32_t type, int32_t id, const std::string& source) const override {
        std::string staged = new_staged_icon_path(type, id);
        return write_icon(staged, source) ? staged : std::string();
    }
    std::string local_path(const std::string& server_path) const override;
    // Removes the staged icons that no running console made: those named with the id of a
    // process that has ended, and those without one (left by earlier versions). Icons such a
    // console set aside while it placed staged ones are removed where a placed icon stands, else
    // put back.
    void remove_abandoned_staged_icons() const;

private:
    // The icon of source written as target (replacing it); false as replace_shortcut_icon.
    bool write_icon(const std::string& target, const std::string& source) const;

    std::string root_;
    std::unique_ptr<platform::DriveMap> drives_;
};

}  // namespace lumisk::app
