// A stand-in personal-disk server for the console's tests, written from the protocol: it hears
// UdpLogin datagrams and answers UdpLoginAck with its TCP port, accepts TCP links, answers
// BvLogin (token checked), the parameter and user queries and keep-alives, applies the
// console's updates to its own tables, and can push NotifyUserInfo or drop its links. Its
// big-endian encoder and decoder are its own. One poll thread; the test's calls take the lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

struct PdsUser {
  std::string key, name, text3;
  uint32_t never_clean = 0, last_ip = 0, last_time = 0, word7 = 0;
  std::string total_mb, free_mb, text10;
};

struct PdsParams {
  uint32_t enabled = 0, drive_letter = 'Z', user_space_mb = 512, clean_enabled = 0, clean_days = 0, word5 = 0;
  std::string server_dir, text2;
};

struct PdsDatagram {
  std::string from_ip;
  uint16_t from_port = 0;
  uint32_t type = 0;
  std::string token;
  uint32_t kind = 0;
};

// One TCP packet as received: the link's number (1 for the first accepted), type and body.
struct PdsReceived {
  int link = 0;
  uint32_t type = 0;
  std::string body;  // the bytes after the 16-byte head
};

class PdsStandin {
 public:
  struct Options {
    std::string address = "127.0.0.1";  // UDP and TCP are bound here
    uint16_t udp_port = 0;                // 0: any free port
    uint16_t tcp_port = 0;                // 0: any free port
    bool announce_zero = false;           // announce tcp_port 0 (the console then uses 8819)
    bool answer_udp = true;
    uint32_t login_result = 0;
    uint32_t browse_flag = 1;
    std::string version = "2.1.0.8";
    std::string version_note = "test";
    std::string token = "vlk_trenoqu";  // a BvLogin with another token is refused
    PdsParams params;
    std::vector<PdsUser> users;
  };

  explicit PdsStandin(Options options);
  ~PdsStandin();
  PdsStandin(const PdsStandin&) = delete;
  PdsStandin& operator=(const PdsStandin&) = delete;

  // Binds and starts the poll thread; "" or why not.
  std::string start();
  void stop();
  uint16_t udp_port() const { return udp_port_; }
  uint16_t tcp_port() const { return tcp_port_; }

  std::vector<PdsDatagram> datagrams();
  std::vector<PdsReceived> received();
  std::vector<uint32_t> received_types();
  int accepted();
  PdsParams params();
  std::map<std::string, PdsUser> users();
  // Waits (real time, bounded) until pred holds over the stand-in's records.
  bool wait_for(const std::function<bool(PdsStandin&)>& pred, int ms = 10000);

  // Pushes NotifyUserInfo with these users on every open link; answers later queries with the
  // table replaced by `table` when given.
  void push_users(const std::vector<PdsUser>& users);
  void set_users(const std::vector<PdsUser>& users);
  // Closes every accepted link.
  void close_links();
  // Sends a UdpLoginAck to ip:port (a second server answering a broadcast it did not hear).
  void answer_to(const std::string& ip, uint16_t port);

  // The encoder, for golden checks in tests: one framed packet.
  static std::string frame(uint32_t type, const std::string& body);
  static std::string encode_users(const std::vector<PdsUser>& users);
  static std::string encode_params(const PdsParams& params);
  static std::vector<PdsUser> decode_users(const std::string& body);  // an empty list when malformed
  static PdsParams decode_params(const std::string& body);

 private:
  struct Link {
    int fd = -1;
    int number = 0;
    std::string in;
  };
  void run();
  void on_datagram();
  void on_link_bytes(Link& link);
  void handle(Link& link, uint32_t type, const std::string& body);
  void send_to_link(Link& link, uint32_t type, const std::string& body);
  std::string udp_answer() const;

  Options options_;
  int udp_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t udp_port_ = 0;
  uint16_t tcp_port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;                     // guarded by lock_
  std::vector<Link> links_;                   // guarded by lock_
  int accepted_ = 0;                          // guarded by lock_
  std::vector<PdsDatagram> datagrams_;        // guarded by lock_
  std::vector<PdsReceived> received_;         // guarded by lock_
  std::map<std::string, PdsUser> table_;      // guarded by lock_
};

}  // namespace peers
