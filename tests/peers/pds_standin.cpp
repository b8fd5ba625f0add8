/*
 * Plays a server with one UDP and one TCP socket, served by a single thread that polls them
 * together with the accepted links and a wake pipe. A login datagram is answered with the TCP
 * port; bytes on a link gather until frames are whole, and each marked frame is recorded and
 * handed to handle, which answers from options_ and table_ or changes them. lock_ guards links,
 * records and tables, and changed_ wakes wait_for when something arrives. start opens the sockets
 * before the thread runs; stop joins the thread before closing them, and a stopped object does not
 * serve again.
 */
#include "peers/pds_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "client2pds/client2pds_packet_io.h"
#include "support/framed_standin.h"

namespace peers {

namespace pds = pkt::client2pds;

namespace {

// Writes the highest byte first: 0x01020304 is shifted by 24, 16, 8 and 0 and comes out as 01 02
// 03 04.
void be32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
void be16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}
// A string is its byte count and then its bytes, without a terminator: "ab" becomes 00 00 00 02 61
// 62.
void str(std::string& out, const std::string& s) {
  be32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// A reader that fails for good at the first field past the end.
struct Reader {
  // Only a reference is kept, so the string must outlive the reader.
  const std::string& b;
  size_t pos = 0;
  bool ok = true;
  uint32_t u32() {
    // Once ok is false, later reads return 0 or an empty string, so a caller can read all fields
    // in a row and check ok once. The subtraction cannot wrap as long as pos stays within the
    // string, which matters to callers that set pos themselves.
    if (!ok || b.size() - pos < 4) return ok = false, 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[pos++]);
    return v;
  }
  std::string s() {
    const uint32_t n = u32();
    // The claimed length is compared with what is left, not added to pos, so a huge value cannot
    // overflow the check.
    if (!ok || b.size() - pos < n) return ok = false, std::string();
    std::string out = b.substr(pos, n);
    pos += n;
    return out;
  }
};

std::string packet(uint32_t type, const std::string& body) {
  std::string out;
  be32(out, 0);
  be32(out, 0);
  be32(out, type);
  // The length includes the 16-byte header, so a 6-byte body gives 22. The type before it sits at
  // offset 8, where the receiving code looks for it.
  be32(out, static_cast<uint32_t>(16 + body.size()));
  return out + body;
}

bool bind_to(int fd, const std::string& address, uint16_t port, uint16_t& bound) {
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  // Asking the socket for its address gives the port the system picked when 0 was requested.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound = ntohs(a.sin_port);
  return true;
}

}  // namespace

PdsStandin::PdsStandin(Options options) : options_(std::move(options)) {
  // If two users share a key, the later one wins.
  for (const PdsUser& u : options_.users) table_[u.key] = u;
}

PdsStandin::~PdsStandin() { stop(); }

// Puts a 12-byte frame header before the packet. For a 6-byte body the packet is 22 bytes, both
// length words say 22 and the whole frame is 34 bytes.
std::string PdsStandin::frame(uint32_t type, const std::string& body) {
  const std::string p = packet(type, body);
  std::string out;
  be16(out, 0xF0F0);
  be16(out, 0);
  be32(out, static_cast<uint32_t>(p.size()));
  be32(out, static_cast<uint32_t>(p.size()));  // no CRC flag: the length again
  return out + p;
}

std::string PdsStandin::encode_params(const PdsParams& p) {
  std::string out;
  // The order of the words and strings must match decode_params, since the body carries no field
  // names.
  for (uint32_t v : {p.enabled, p.drive_letter, p.user_space_mb, p.clean_enabled, p.clean_days, p.word5}) be32(out, v);
  str(out, p.server_dir);
  str(out, p.text2);
  return out;
}

// A body that is too short is not reported: the fields past its end become 0 or empty.
PdsParams PdsStandin::decode_params(const std::string& body) {
  Reader r{body};
  PdsParams p;
  p.enabled = r.u32();
  p.drive_letter = r.u32();
  p.user_space_mb = r.u32();
  p.clean_enabled = r.u32();
  p.clean_days = r.u32();
  p.word5 = r.u32();
  p.server_dir = r.s();
  p.text2 = r.s();
  return p;
}

std::string PdsStandin::encode_users(const std::vector<PdsUser>& users) {
  std::string out;
  be32(out, static_cast<uint32_t>(users.size()));
  for (const PdsUser& u : users) {
    str(out, u.key);
    str(out, u.name);
    str(out, u.text3);
    for (uint32_t v : {u.never_clean, u.last_ip, u.last_time, u.word7}) be32(out, v);
    str(out, u.total_mb);
    str(out, u.free_mb);
    str(out, u.text10);
  }
  return out;
}

std::vector<PdsUser> PdsStandin::decode_users(const std::string& body) {
  Reader r{body};
  std::vector<PdsUser> users;
  const uint32_t n = r.u32();
  // The count comes from the body, so the loop also ends at the first failed read; a count larger
  // than the data costs one extra turn at most.
  for (uint32_t i = 0; r.ok && i < n; ++i) {
    PdsUser u;
    u.key = r.s();
    u.name = r.s();
    u.text3 = r.s();
    u.never_clean = r.u32();
    u.last_ip = r.u32();
    u.last_time = r.u32();
    u.word7 = r.u32();
    u.total_mb = r.s();
    u.free_mb = r.s();
    u.text10 = r.s();
    if (r.ok) users.push_back(u);
  }
  // All or nothing: one cut-off entry discards the whole list.
  return r.ok ? users : std::vector<PdsUser>();
}

std::string PdsStandin::udp_answer() const {
  std::string body;
  be32(body, 1);
  // With announce_zero the answer keeps its layout but names port 0 instead of the listening port.
  be16(body, options_.announce_zero ? 0 : tcp_port_);
  return frame(pds::kUdpLoginAck, body);
}

// Returns an empty string on success, otherwise the reason. Descriptors opened before a failure
// stay open until stop closes them.
std::string PdsStandin::start() {
  udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp_fd_ < 0 || !bind_to(udp_fd_, options_.address, options_.udp_port, udp_port_)) return "cannot bind UDP";
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || !bind_to(listen_fd_, options_.address, options_.tcp_port, tcp_port_) ||
      ::listen(listen_fd_, 8) != 0)
    return "cannot listen on TCP";
  // The pipe and both ports must be ready before the thread starts, because run polls the pipe and
  // the thread reads the TCP port without locking.
  if (::pipe2(wake_, O_CLOEXEC) != 0) return "no pipe";
  thread_ = std::thread([this] { run(); });
  return {};
}

void PdsStandin::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Makes a second call harmless, such as the destructor's after an explicit stop; the
    // descriptors must not be closed twice.
    if (stopping_) return;
    stopping_ = true;
  }
  // The byte ends a poll in progress, so the join need not wait for the one-second timeout.
  if (wake_[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
  }
  // Joining first means the thread no longer polls or reads any descriptor closed below, and
  // links_ has no other user in run.
  if (thread_.joinable()) thread_.join();
  for (int fd : {udp_fd_, listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  for (Link& l : links_) ::close(l.fd);
  links_.clear();
}

void PdsStandin::run() {
  for (;;) {
    // Slots 0 to 2 are fixed and links start at 3, which the checks and the loop below rely on.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {udp_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    std::vector<int> link_fds;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stopping_) return;
      // Descriptors are copied so that lock_ is free while poll waits, for up to a second;
      // otherwise getters and wait_for would stall.
      for (const Link& l : links_) link_fds.push_back(l.fd);
    }
    for (int fd : link_fds) fds.push_back({fd, POLLIN, 0});
    // A failed poll, for example one interrupted by a signal, starts over with a fresh list.
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) on_datagram();
    if (fds[2].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> g(lock_);
        // Links are numbered from 1 in order of acceptance. A new link is not in fds yet, so its
        // bytes are read in the next round.
        links_.push_back({fd, ++accepted_, {}});
        changed_.notify_all();
      }
    }
    for (size_t i = 3; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      std::lock_guard<std::mutex> g(lock_);
      // The link is looked up by descriptor because an earlier turn may have erased one and
      // shifted the indexes.
      for (size_t k = 0; k < links_.size(); ++k) {
        if (links_[k].fd != fds[i].fd) continue;
        char buf[4096];
        const ssize_t n = ::recv(links_[k].fd, buf, sizeof buf, 0);
        // Zero means the other end closed and a negative value is an error; both drop the link. A
        // shutdown from close_links ends up here too.
        if (n <= 0) {
          ::close(links_[k].fd);
          links_.erase(links_.begin() + static_cast<long>(k));
        } else {
          links_[k].in.append(buf, static_cast<size_t>(n));
          on_link_bytes(links_[k]);
        }
        changed_.notify_all();
        break;
      }
    }
  }
}

void PdsStandin::on_datagram() {
  char buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(udp_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // A datagram needs the 12-byte frame header and the 16-byte packet header, 28 bytes in all; a
  // shorter one is not even recorded.
  if (n < 12 + 16) return;
  const std::string bytes(buf, static_cast<size_t>(n));
  const std::string body = bytes.substr(12 + 16);
  Reader head{bytes};
  // The type lies 8 bytes into the packet header, so at offset 20 of the datagram.
  head.pos = 12 + 8;
  PdsDatagram d;
  d.type = head.u32();
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  d.from_ip = ip;
  d.from_port = ntohs(from.sin_port);
  Reader r{body};
  d.token = r.s();
  d.kind = r.u32();
  {
    std::lock_guard<std::mutex> g(lock_);
    datagrams_.push_back(d);
    changed_.notify_all();
  }
  // The datagram is recorded before the reply goes out, so whoever receives the reply can already
  // find it in datagrams().
  if (options_.answer_udp && d.type == pds::kUdpLogin) {
    const std::string answer = udp_answer();
    ::sendto(udp_fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

// Under lock_.
void PdsStandin::on_link_bytes(Link& link) {
  // A frame under any mark is taken whole, to be passed over below: the link goes on.
  const auto any_mark = [](const unsigned char* head) {
    return support::FramedStandin::length_body_size(head, 0, std::numeric_limits<uint32_t>::max());
  };
  // One read may bring several frames or only part of one. Whole frames are used up in turn, and
  // an incomplete rest stays in link.in for the next read.
  for (;;) {
    const size_t whole = support::FramedStandin::whole_frame_size(link.in.data(), link.in.size(), 12, any_mark);
    if (whole == 0) return;
    Reader h{link.in};
    const uint32_t mark_flags = h.u32();
    const std::string p = link.in.substr(12, whole - 12);
    link.in.erase(0, whole);
    // Only the upper 16 bits are the mark; flags in the lower half are ignored. The frame has
    // already been removed from the buffer, so skipping it cannot loop on it.
    if ((mark_flags >> 16) != 0xF0F0 || p.size() < 16) continue;  // keep-alive frames and the like
    Reader ph{p};
    ph.pos = 8;
    const uint32_t type = ph.u32();
    const std::string body = p.substr(16);
    // Recording and handling happen under the same lock, so a getter that sees the request also
    // sees its effect on the tables.
    received_.push_back({link.number, type, body});
    handle(link, type, body);
  }
}

// Under lock_.
void PdsStandin::handle(Link& link, uint32_t type, const std::string& body) {
  switch (type) {
    case pds::kBvLogin: {
      Reader r{body};
      const std::string token = r.s();
      std::string answer;
      be32(answer, options_.browse_flag);
      str(answer, options_.version);
      str(answer, options_.version_note);
      // A matching token gets the scripted result, any other token gets 1.
      be32(answer, token == options_.token ? options_.login_result : 1);
      send_to_link(link, pds::kBvLoginAck, answer);
      break;
    }
    case pds::kQueryParamInfo:
      send_to_link(link, pds::kQueryParamInfoAck, encode_params(options_.params));
      break;
    case pds::kQueryUserInfo: {
      std::vector<PdsUser> list;
      // The map yields users sorted by key, not in the order they were given.
      for (const auto& [key, u] : table_) list.push_back(u);
      send_to_link(link, pds::kQueryUserInfoAck, encode_users(list));
      break;
    }
    case pds::kBvKeepAlive:
      send_to_link(link, pds::kBvKeepAliveAck, {});
      break;
    case pds::kUpdateParamInfo:
      // Replaces all parameters without an answer; a later query returns the new ones.
      options_.params = decode_params(body);
      break;
    case pds::kUpdateUserInfoClearType: {
      Reader r{body};
      const uint32_t n = r.u32();
      for (uint32_t i = 0; r.ok && i < n; ++i) {
        const std::string key = r.s();
        const uint32_t mark = r.u32();
        // The count check keeps operator[] from creating an unknown user. Each entry applies as
        // soon as it is read, so those before a cut-off stay in force.
        if (r.ok && table_.count(key)) table_[key].never_clean = mark;
      }
      break;
    }
    case pds::kDeleteUserInfoList: {
      Reader r{body};
      const uint32_t n = r.u32();
      for (uint32_t i = 0; r.ok && i < n; ++i) {
        const std::string key = r.s();
        if (r.ok) table_.erase(key);
      }
      break;
    }
    default:
      break;
  }
}

void PdsStandin::send_to_link(Link& link, uint32_t type, const std::string& body) {
  const std::string f = frame(type, body);
  size_t sent = 0;
  // send may take only part of the frame, so the rest is sent in further turns. MSG_NOSIGNAL turns
  // a closed peer into an error instead of a SIGPIPE that could end the process. On failure the
  // link is left for run to remove.
  while (sent < f.size()) {
    const ssize_t n = ::send(link.fd, f.data() + sent, f.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::vector<PdsDatagram> PdsStandin::datagrams() {
  std::lock_guard<std::mutex> g(lock_);
  return datagrams_;
}

std::vector<PdsReceived> PdsStandin::received() {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

std::vector<uint32_t> PdsStandin::received_types() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<uint32_t> out;
  for (const PdsReceived& r : received_) out.push_back(r.type);
  return out;
}

int PdsStandin::accepted() {
  std::lock_guard<std::mutex> g(lock_);
  return accepted_;
}

PdsParams PdsStandin::params() {
  std::lock_guard<std::mutex> g(lock_);
  return options_.params;
}

std::map<std::string, PdsUser> PdsStandin::users() {
  std::lock_guard<std::mutex> g(lock_);
  return table_;
}

bool PdsStandin::wait_for(const std::function<bool(PdsStandin&)>& pred, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Called without lock_, because the predicate is handed this object and its getters lock the
    // mutex themselves.
    if (pred(*this)) return true;
    std::unique_lock<std::mutex> g(lock_);
    // Each wake-up, even a spurious one, only leads to another test. After the deadline the
    // predicate is tried once more, so a late change still counts.
    if (changed_.wait_until(g, until) == std::cv_status::timeout) {
      g.unlock();
      return pred(*this);
    }
  }
}

void PdsStandin::push_users(const std::vector<PdsUser>& users) {
  std::lock_guard<std::mutex> g(lock_);
  // Adds or replaces the given users and keeps the others, unlike set_users. The table changes
  // before the notice goes out, and the notice lists only the given users.
  for (const PdsUser& u : users) table_[u.key] = u;
  for (Link& l : links_) send_to_link(l, pds::kNotifyUserInfo, encode_users(users));
}

void PdsStandin::set_users(const std::vector<PdsUser>& users) {
  std::lock_guard<std::mutex> g(lock_);
  table_.clear();
  for (const PdsUser& u : users) table_[u.key] = u;
}

void PdsStandin::close_links() {
  std::lock_guard<std::mutex> g(lock_);
  // Shuts down without closing, because run still polls the descriptors; its next recv sees the
  // end, closes the descriptor and erases the link.
  for (Link& l : links_) ::shutdown(l.fd, SHUT_RDWR);
}

// Sends the login answer without being asked and whatever answer_udp says. The socket and the
// announced port come from start, so that must have succeeded first.
void PdsStandin::answer_to(const std::string& ip, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  const std::string answer = udp_answer();
  ::sendto(udp_fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace peers
