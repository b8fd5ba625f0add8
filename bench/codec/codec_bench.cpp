// Encode and decode of a typical packet (a list answer of 20 records, each with
// numbers, a text and a small vector; about 1 KB), through PacketIo and, as the
// anchor, through hand-written calls of the same field primitives (the anchor's decoder reserves
// its vectors from counts bounded by the bytes left, as a fair hand-written decoder does).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/field_codec_be.h"
#include "codec/sample_families.h"

namespace {

using namespace pkt::sample_be;

Packet<Records, 4> typical() {
  Packet<Records, 4> p;
  p.rec3 = {1, 2, 3};
  p.rec5 = {4, 5, 6, 7, 8};
  p.list.assign(8, pkt::codec::U32x3{9, 10, 11});
  p.single.name = "single";
  for (uint32_t i = 0; i < 20; ++i) {
    Item it;
    it.id = 1000 + i;
    it.name = "package name " + std::to_string(i);
    it.tags = {i, i + 1, i + 2, i + 3};
    p.items.push_back(it);
  }
  return p;
}

void BM_PacketIoEncode(benchmark::State& state) {
  const auto p = typical();
  std::vector<char> out;
  for (auto _ : state) {
    out.clear();
    PacketIo::write(p, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_PacketIoEncode);

void BM_PacketIoDecode(benchmark::State& state) {
  std::vector<char> bytes;
  PacketIo::write(typical(), bytes);
  for (auto _ : state) {
    std::shared_ptr<PacketHead> h;
    PacketIo::read(bytes.data(), uint32_t(bytes.size()), h);
    benchmark::DoNotOptimize(h.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PacketIoDecode);

// Anchor: the same bytes with direct primitive calls, no visitors or dispatch.
void put_item(std::vector<char>& out, const Item& it) {
  pkt::codec::put_u32_be(out, it.id);
  pkt::codec::write_string_be(out, it.name);
  pkt::codec::put_u32_be(out, uint32_t(it.tags.size()));
  for (uint32_t t : it.tags) pkt::codec::put_u32_be(out, t);
}

void BM_AnchorHandWrittenEncode(benchmark::State& state) {
  const auto p = typical();
  std::vector<char> out;
  for (auto _ : state) {
    out.clear();
    pkt::codec::write_head_be(out, p);
    pkt::codec::write_u32x3_be(out, p.rec3);
    pkt::codec::write_u32x5_be(out, p.rec5);
    pkt::codec::write_u32x3_vector_be(out, p.list);
    put_item(out, p.single);
    pkt::codec::put_u32_be(out, uint32_t(p.items.size()));
    for (const Item& it : p.items) put_item(out, it);
    pkt::codec::patch_length_be(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_AnchorHandWrittenEncode);

bool get_item(const char* d, uint32_t n, uint32_t& pos, Item& it) {
  uint32_t count = 0;
  if (!pkt::codec::read_u32_be(d, n, pos, it.id) || !pkt::codec::read_string_be(d, n, pos, it.name) ||
      !pkt::codec::read_u32_be(d, n, pos, count) || count > (n - pos) / 4)
    return false;
  it.tags.reserve(count);  // as a careful hand-written decoder would: the bytes bound the count
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t t = 0;
    if (!pkt::codec::read_u32_be(d, n, pos, t)) return false;
    it.tags.push_back(t);
  }
  return true;
}

void BM_AnchorHandWrittenDecode(benchmark::State& state) {
  std::vector<char> bytes;
  PacketIo::write(typical(), bytes);
  const char* d = bytes.data();
  const auto n = uint32_t(bytes.size());
  for (auto _ : state) {
    auto p = std::make_shared<Packet<Records, 4>>();
    uint32_t pos = 0, count = 0;
    bool ok = pkt::codec::read_head_be(d, n, pos, *p) && pkt::codec::read_u32x3_be(d, n, pos, p->rec3) &&
              pkt::codec::read_u32x5_be(d, n, pos, p->rec5) &&
              pkt::codec::read_u32x3_vector_be(d, n, pos, p->list) && get_item(d, n, pos, p->single) &&
              pkt::codec::read_u32_be(d, n, pos, count) && count <= (n - pos) / 12;
    if (ok) p->items.reserve(count);  // an item takes at least 12 bytes
    for (uint32_t i = 0; ok && i < count; ++i) {
      p->items.emplace_back();
      ok = get_item(d, n, pos, p->items.back());
    }
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(p.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_AnchorHandWrittenDecode);

// A small packet: the cost of dispatch and allocation alone.
void BM_PacketIoSmallRoundTrip(benchmark::State& state) {
  Packet<Optional, 5> p;
  p.count = 1;
  p.extra = "z";
  std::vector<char> out;
  for (auto _ : state) {
    out.clear();
    PacketIo::write(p, out);
    std::shared_ptr<PacketHead> h;
    PacketIo::read(out.data(), uint32_t(out.size()), h);
    benchmark::DoNotOptimize(h.get());
  }
}
BENCHMARK(BM_PacketIoSmallRoundTrip);

}  // namespace
