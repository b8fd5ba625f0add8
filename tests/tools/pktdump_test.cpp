// pktdump as a user runs it: hex in, the decoded packet or the refusal out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Result {
  int status;
  std::string out;
};

Result run(const std::string& args, const std::string& stdin_text = "") {
  std::string cmd = std::string("'") + PKTDUMP_PATH + "' " + args;
  if (!stdin_text.empty()) cmd = "printf '%s' '" + stdin_text + "' | " + cmd;
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, {}};
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A packet given as arguments, with separators and 0x prefixes, decodes and prints.
TEST(Pktdump, decodes_a_packet_given_as_arguments) {
  const Result r = run("sample_be 0x00,0x00,0x00,0x00 00:00:00:00 0000 0005 00-00-00-19 00000001 00000001 7a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "head: word0=0x00000000 word1=0x00000000 cmd_id=0x00000005 total_length=25\n"
            "body: pkt::sample_be::Optional\n"
            "  count = 1\n"
            "  extra = \"z\"\n");
}

// A framed little-endian packet read from stdin: the frame head is shown and
// the body decoded.
TEST(Pktdump, decodes_a_framed_packet_from_stdin) {
  const Result r = run("--framed sample_le",
                    "f0 f0 00 00 00 00 00 18 00 00 00 18\n"
                    "00 00 00 00 00 00 08 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "frame: mark=0xf0f0 flags=0x0000 body_length=24 checksum=0x00000018\n"
            "head: word0=0x00000000 cmd_id=0x00080000 total_length=24 word3=0x00000000 word4=0x00000000 "
            "word5=0x00000000\n"
            "body: pkt::sample_le::NoBody\n");
}

// Refusals exit with 1 and say why; bad input and unknown families exit with 2.
TEST(Pktdump, refusals_and_usage_errors_have_their_own_status) {
  Result r = run("sample_be 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 10");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("refused: unknown command id"), std::string::npos) << r.out;
  r = run("--framed sample_be f0 f0 00 00 00 00 00 20 00 00 00 20 00");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("refused: the frame announces 32 body bytes, 1 given"), std::string::npos) << r.out;
  EXPECT_EQ(run("sample_be 0 0 1").status, 2);
  EXPECT_EQ(run("sample_be zz").status, 2);
  EXPECT_EQ(run("no_such_family 00").status, 2);
  r = run("--list");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("sample_be\nsample_le\n"), std::string::npos);
}

}  // namespace
