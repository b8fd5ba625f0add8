#pragma once
// The look-up rule of the console's stores: copy the entry out when found, else leave the
// output alone and answer false. The caller holds the map's lock.
namespace cy::bv {

template <class Map, class Key, class Out>
bool copy_found(const Map& map, const Key& key, Out& out) {
    auto found = map.find(key);
    if (found == map.end()) return false;
    out = found->second;
    return true;
}

}  // namespace cy::bv
