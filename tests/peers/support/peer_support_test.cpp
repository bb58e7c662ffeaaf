// The peer support: a peer is awaited until it listens, reported when it cannot start,
// and ended with its children when stopped; the certificates form a chain openssl accepts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "peer_process.h"
#include "test_certificates.h"

namespace {

using peers::PeerOptions;
using peers::PeerProcess;

const std::string python_listener =
    "import socket,sys,time\n"
    "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "time.sleep(0.3); s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen()\n"
    "while True: time.sleep(1)\n";

// Whether a process runs (a zombie, ended but not yet reaped by init, does not).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (!(stat >> pid_text >> name >> state)) return false;
    return state != "Z";
}

TEST(PeerProcessTest, WaitsUntilThePeerListensAndStopsItByItsId) {
    std::string error;
    auto peer = PeerProcess::start({peers::system_python, "-c", python_listener, "{port}"}, error);
    ASSERT_TRUE(peer) << error;
    EXPECT_GT(peer->port(), 0);
    EXPECT_EQ(peer->url(), "http://127.0.0.1:" + std::to_string(peer->port()));
    pid_t pid = peer->pid();
    peer->stop();
    EXPECT_FALSE(peer->running());
    EXPECT_FALSE(alive(pid)) << "the peer's process still runs";
}

// Another test's peer may start at the same moment: while ours starts, its port must not be
// another's to listen on, or our probe could reach that one and take it for ours.
TEST(PeerProcessTest, ThePortIsHeldForThePeerUntilItListens) {
    const std::string listener_that_checks_first =
        "import socket,sys,time\n"
        "port=int(sys.argv[1])\n"
        "try:\n"
        "    probe=socket.socket(); probe.bind(('127.0.0.1', port)); probe.close(); print('free')\n"
        "except OSError: print('held')\n"
        "sys.stdout.flush()\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', port)); s.listen()\n"
        "while True: time.sleep(1)\n";
    std::string error;
    auto peer = PeerProcess::start({peers::system_python, "-c", listener_that_checks_first, "{port}"}, error);
    ASSERT_TRUE(peer) << error;
    EXPECT_EQ(peer->output(), "held\n");
}

TEST(PeerProcessTest, StoppingEndsWhatThePeerStarted) {
    peers::TempFolder folder;
    std::string child_pid_file = folder.file("child.pid");
    // A shell that starts a listener in the background and waits for it.
    std::string script = "/usr/bin/python3 -c \"$0\" $1 & echo $! > " + child_pid_file + "; wait";
    std::string error;
    auto peer = PeerProcess::start({"/bin/sh", "-c", script, python_listener, "{port}"}, error);
    ASSERT_TRUE(peer) << error;
    pid_t child = 0;
    std::ifstream(child_pid_file) >> child;
    ASSERT_GT(child, 0);
    peer.reset();
    // The child was reparented when the shell ended: give the signal a moment to land.
    for (int attempt = 0; attempt < 100 && alive(child); ++attempt) usleep(10000);
    EXPECT_FALSE(alive(child)) << "the peer's child survived";
}

TEST(PeerProcessTest, APeerThatEndsBeforeListeningIsReportedWithItsOutput) {
    std::string error;
    auto peer = PeerProcess::start({"/bin/sh", "-c", "echo cannot serve; exit 3"}, error);
    EXPECT_FALSE(peer);
    EXPECT_NE(error.find("ended before it listened"), std::string::npos) << error;
    EXPECT_NE(error.find("cannot serve"), std::string::npos) << error;
}

TEST(PeerProcessTest, AProgramThatCannotBeStartedIsReported) {
    std::string error;
    auto peer = PeerProcess::start({"/nonexistent/peer"}, error);
    EXPECT_FALSE(peer);
    EXPECT_FALSE(error.empty());
}

TEST(TestCertificatesTest, TheServerCertificateVerifiesAgainstTheThrowAwayAuthority) {
    peers::TempFolder folder;
    std::string error;
    auto files = peers::make_test_certificates(folder.path(), error);
    ASSERT_TRUE(files) << error;
    std::string output;
    EXPECT_EQ(
        peers::run_program({"openssl", "verify", "-CAfile", files->ca_certificate, files->server_certificate},
                           &output),
        0)
        << output;
    EXPECT_EQ(peers::run_program(
                  {"openssl", "x509", "-in", files->server_certificate, "-noout", "-ext", "subjectAltName"},
                  &output),
              0);
    EXPECT_NE(output.find("IP Address:127.0.0.1"), std::string::npos) << output;
    // Without the authority the same certificate is not trusted.
    EXPECT_NE(peers::run_program({"openssl", "verify", files->server_certificate}, &output), 0) << output;
}

}  // namespace
