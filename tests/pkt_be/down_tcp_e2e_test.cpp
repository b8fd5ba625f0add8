// A block query link over loopback: a downloader binds to a block server and
// asks for blocks of a package file; the answers carry real blocks (32 KiB and
// the file's tail block) through the TCP transports, and each is checked against
// the CRC-32 and byte sums of an index built from the file by the index code.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "down/down_packet_io.h"
#include "net/tcp_framework.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace pkt::down;
namespace fs = std::filesystem;

constexpr uint32_t kPkgId = 0x1001;
constexpr uint32_t kVersion = 7;

// The serving side: binds query links for one package version and answers
// QueryBlock from the package file, cut by the block rule.
class BlockServer : public cy::net::TcpFrameworkForUpload<PacketHead, PacketIo, 0> {
 public:
  BlockServer(std::string file, uint64_t size) : file_(std::move(file)), size_(size) {}
  ~BlockServer() override { detach(); }

  void on_closed(uint32_t) override {}
  void on_packet(uint32_t id, PacketPtr& packet) override {
    if (auto bind = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(packet)) {
      Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> ack;
      const bool ok = bind->pkg_id == kPkgId && bind->version == kVersion;
      ack.result = ok ? 0 : 1;
      ack.reason = ok ? 0 : kBindNoVersion;
      static_cast<void>(send_packet(id, ack));
    } else if (auto q = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(packet)) {
      Packet<QueryBlockAck, kQueryBlock | kAckBit> ack;
      ack.block_index = q->block_index;
      const uint32_t length = pkt::pkgidx::calc_block_length(size_, q->block_index);
      if (length == 0) {
        ack.result = 1;
      } else {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(pkt::pkgidx::calc_block_offset(q->block_index)));
        ack.data.resize(length);
        in.read(ack.data.data(), length);
        if (!in) ack = {}, ack.result = 1, ack.block_index = q->block_index;
      }
      static_cast<void>(send_packet(id, ack));
    }
  }

 private:
  std::string file_;
  uint64_t size_;
};

// The downloading side: binds, then asks for each wanted block and keeps the answers.
class Downloader : public cy::net::TcpFramework<PacketHead, PacketIo, 0> {
 public:
  explicit Downloader(std::vector<uint32_t> wanted, uint32_t version = kVersion)
      : wanted_(std::move(wanted)), version_(version) {}
  ~Downloader() override { detach(); }

  void on_connected(uint32_t id) override {
    Packet<BindQueryLink, kBindQueryLink> bind;
    bind.pkg_id = kPkgId;
    bind.version = version_;
    bind.link_kind = kLinkLocalSync;
    bind.attributes.push_back({kAttrU8, 1, 0, {}});
    static_cast<void>(send_packet(id, bind));
  }
  void on_closed(uint32_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }
  void on_packet(uint32_t id, PacketPtr& packet) override {
    if (auto ack = pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(packet)) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        bind_result_ = ack->result;
        bind_reason_ = ack->reason;
      }
      if (ack->result != 0) {  // a refused query link is closed by the downloader
        close(id);
        return;
      }
      for (uint32_t b : wanted_) {
        Packet<QueryBlock, kQueryBlock> q;
        q.block_index = b;
        static_cast<void>(send_packet(id, q));
      }
    } else if (auto data = pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(packet)) {
      std::lock_guard<std::mutex> guard(lock_);
      blocks_[data->block_index] = data;
      changed_.notify_all();
    }
  }

  bool wait_blocks() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60),
                             [&] { return closed_ || blocks_.size() == wanted_.size(); });
  }
  std::map<uint32_t, std::shared_ptr<Packet<QueryBlockAck, kQueryBlock | kAckBit>>> blocks() {
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_;
  }
  uint8_t bind_result() {
    std::lock_guard<std::mutex> guard(lock_);
    return bind_result_;
  }
  uint32_t bind_reason() {
    std::lock_guard<std::mutex> guard(lock_);
    return bind_reason_;
  }

 private:
  std::vector<uint32_t> wanted_;
  uint32_t version_;
  uint8_t bind_result_ = 0xff;  // guarded by lock_
  uint32_t bind_reason_ = 0;    // guarded by lock_
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint32_t, std::shared_ptr<Packet<QueryBlockAck, kQueryBlock | kAckBit>>> blocks_;  // guarded by lock_
  bool closed_ = false;                                                                          // guarded by lock_
};

class DownTcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    std::string tmpl = (fs::temp_directory_path() / "down_e2e_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ustd::net::asio::tcp_release();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Proves two full 32 KiB blocks and a tail block served from a file arrive whole
// and match the CRC-32 and both byte sums that the index records for them.
TEST_F(DownTcpTest, blocks_served_over_loopback_match_the_package_index) {
  const uint64_t size = 2 * 32768 + 20000;  // a tail of 10922 bytes or more is a block of its own
  const std::string file = (dir_ / "data.bin").string();
  {
    std::mt19937 rng(20261212);
    std::vector<char> bytes(size);
    for (char& c : bytes) c = static_cast<char>(rng());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  pkt::pkgidx::PkgIdxHead made;
  made.package_id = kPkgId;
  made.version = kVersion;
  ASSERT_TRUE(pkt::pkgidx::append_file_entry(made, file, "\\data.bin"));
  const std::string idx = (dir_ / "cyqndspkg.idx").string();
  ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(idx, made));
  pkt::pkgidx::PkgIdxHead index;
  ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(idx, index));
  ASSERT_EQ(index.blocks.size(), 3u);

  BlockServer server(file, size);
  const uint32_t listener = server.listen("127.0.0.1", 0);
  ASSERT_NE(listener, 0u);
  std::string ip;
  uint16_t port = 0;
  ASSERT_TRUE(ustd::net::asio::tcp_get_local_address(listener, ip, port));

  Downloader downloader({1, 0, 2});
  ASSERT_NE(downloader.connect("127.0.0.1", port), 0u);
  ASSERT_TRUE(downloader.wait_blocks());
  EXPECT_EQ(downloader.bind_result(), 0);
  auto got = downloader.blocks();
  ASSERT_EQ(got.size(), 3u);
  for (uint32_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    auto& ack = got[b];
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->result, 0);
    EXPECT_EQ(ack->data.size(), b < 2 ? 32768u : 20000u);
    const auto data_len = static_cast<uint32_t>(ack->data.size());
    uint32_t sum1 = 0, sum2 = 0, split = 0;
    pkt::pkgidx::byte_sum_checksum(ack->data.data(), data_len, sum1, sum2, split);
    const auto check = pkt::pkgidx::make_block_info(ack->data.data(), data_len);
    EXPECT_EQ(check.crc, index.blocks[b].crc);
    EXPECT_EQ(sum1, index.blocks[b].sum1);
    EXPECT_EQ(sum2, index.blocks[b].sum2);
    EXPECT_EQ(split, 16384u);
  }
}

// Proves a block beyond the file is answered with result 1 and no data, and a
// bind for a version the server does not hold with result 1 and reason 7.
TEST_F(DownTcpTest, missing_block_and_refused_bind_are_answered_with_result_one) {
  const std::string file = (dir_ / "small.bin").string();
  std::ofstream(file, std::ios::binary) << "abc";
  BlockServer server(file, 3);
  const uint32_t listener = server.listen("127.0.0.1", 0);
  std::string ip;
  uint16_t port = 0;
  ASSERT_TRUE(ustd::net::asio::tcp_get_local_address(listener, ip, port));
  {
    Downloader downloader({5});
    const uint32_t link = downloader.connect("127.0.0.1", port);
    ASSERT_NE(link, 0u);
    ASSERT_TRUE(downloader.wait_blocks());
    auto got = downloader.blocks();
    Downloader::close(link);  // before the object goes: the next downloader must not inherit it
    ASSERT_EQ(got.count(5), 1u);
    EXPECT_EQ(got[5]->result, 1);
    EXPECT_TRUE(got[5]->data.empty());
  }
  Downloader wrong_version({0}, kVersion + 1);
  ASSERT_NE(wrong_version.connect("127.0.0.1", port), 0u);
  ASSERT_TRUE(wrong_version.wait_blocks());
  EXPECT_EQ(wrong_version.bind_result(), 1);
  EXPECT_EQ(wrong_version.bind_reason(), kBindNoVersion);
  EXPECT_TRUE(wrong_version.blocks().empty());
}

}  // namespace

namespace {

// A serving side that answers every block by reference to bytes it drops at once.
class TailServer : public cy::net::TcpFrameworkForUpload<PacketHead, PacketIo, 1> {
 public:
  ~TailServer() override { detach(); }
  void on_accepted(uint32_t, uint32_t id) override {
    std::lock_guard<std::mutex> guard(lock_);
    accepted_ = id;
    changed_.notify_all();
  }
  void on_closed(uint32_t) override {}
  void on_packet(uint32_t, PacketPtr&) override {}
  uint32_t wait_accepted() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(30), [this] { return accepted_ != 0; });
    return accepted_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint32_t accepted_ = 0;  // guarded by lock_
};

// Proves a block sent by reference is framed byte for byte as the same answer with its bytes in
// place, also when the reader is slow so that most blocks wait in the send queue after the
// sender let go of them, and a block of 0 bytes too.
TEST_F(DownTcpTest, blocks_sent_by_reference_are_framed_as_if_copied) {
  TailServer server;
  uint16_t port = 0;
  const uint32_t listener = server.listen("127.0.0.1", 0, &port);
  ASSERT_NE(listener, 0u);
  constexpr int kBlocks = 96;
  auto block_bytes = [](int n) {
    std::vector<char> bytes(n == kBlocks - 1 ? 0 : 32768 - (n % 3) * 1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((n * 31 + i * 13) & 0xFF);
    return bytes;
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const uint32_t link = server.wait_accepted();
  ASSERT_NE(link, 0u);
  std::vector<char> expected;
  for (int n = 0; n < kBlocks; ++n) {
    Packet<QueryBlockAck, kQueryBlock | kAckBit> ack;
    ack.block_index = static_cast<uint32_t>(n);
    ack.word0 = 0x01020304;
    auto tail = std::make_shared<const std::vector<char>>(block_bytes(n));
    ASSERT_TRUE(TailServer::send_packet_with_tail(link, ack, tail)) << n;
    tail.reset();  // the pool alone keeps what is still queued
    ack.data = block_bytes(n);
    std::vector<char> frame;
    ASSERT_TRUE(TailServer::Mixer::pack(ack, frame));
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  std::vector<char> got(expected.size());
  size_t done = 0;
  while (done < got.size()) {
    const ssize_t n = ::recv(fd, got.data() + done, got.size() - done, 0);
    ASSERT_GT(n, 0) << "after " << done << " of " << got.size() << " bytes";
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  EXPECT_TRUE(got == expected);
}

}  // namespace
