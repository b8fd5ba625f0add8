// The package index record (pkgidx/pkg_idx_head.h) as a field of a packet body:
// it travels field for field as in the index file, through the index codec.
// In a body's list:  v("index", pkt::lsssbs::pkg_idx_field(s.index));
#pragma once

#include <type_traits>

#include "pkgidx/pkg_idx_codec.h"
#include "pkgidx/pkg_idx_head.h"

namespace pkt::lsssbs {

template <class T>
struct PkgIdxField {
  static_assert(std::is_same_v<std::remove_const_t<T>, pkt::pkgidx::PkgIdxHead>);
  T& value;
};
template <class T> PkgIdxField<T> pkg_idx_field(T& value) { return {value}; }

// Reads up to the reader's end (the packet's total length); a record that does
// not fit, or that the index codec refuses, fails the packet.
template <class R>
bool codec_read(R& r, PkgIdxField<pkt::pkgidx::PkgIdxHead>& f) {
  return pkt::pkgidx::read_pkg_idx_record(r.data, r.length, r.pos, f.value);
}

template <class W, class T>
void codec_write(W& w, const PkgIdxField<T>& f) {
  pkt::pkgidx::write_pkg_idx_record(w.out, f.value);
}

template <class P, class T>
void codec_print(P& p, const PkgIdxField<T>& f) {
  p.os << "{pkg_id=" << f.value.package_id << " version=" << f.value.version << " entries=" << f.value.entries.size()
       << " blocks=" << f.value.blocks.size() << " index_crc=" << f.value.index_crc << '}';
}

}  // namespace pkt::lsssbs
