// The signature check against real Authenticode signatures: a test PKI made with openssl and a
// tiny PE signed with osslsigncode, all at test time.
#include "app_update/installer_signature.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <asio/detached.hpp>

#include "app_update/process_spawn.h"
#include "app_update/test_files.h"
#include "app_update/texts.h"

namespace collector::app_update {
namespace {

using testing::TempDir;
using testing::write_file;

// Both sides of the comparison come from this name: it goes into the signers' certificates and
// into the settings the check is given. The prefix case below uses its first two words, so a new
// name here needs a new prefix there.
constexpr std::string_view kPublisher = "Ravelkit Test Publisher";

// A loopback port that takes connections and never answers them (nobody accepts: the system
// completes the handshake and holds the request), and one where nothing listens.
class LoopbackPorts {
 public:
  LoopbackPorts() {
    // The first socket stays open for the object's whole life, which keeps the stall going. The
    // second is bound only to learn a free port number and closed at once, so a connection to it
    // is refused.
    silent_fd_ = bound_socket(silent_);
    ::listen(silent_fd_, 16);
    ::close(bound_socket(closed_));
  }
  ~LoopbackPorts() { ::close(silent_fd_); }
  // The same text is written into a certificate and expected in the refusal, so both must come
  // from here.
  std::string list_url(bool silent) const {
    return "http://127.0.0.1:" + std::to_string(silent ? silent_ : closed_) + "/root.crl";
  }

 private:
  // Leaves the port in the address at 0, so that bind picks a free one, and reads the choice back
  // with getsockname. The caller owns the descriptor returned.
  static int bound_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
  }
  int silent_fd_ = -1;
  int silent_ = 0, closed_ = 0;
};

// Builds its files in dependency order: the roots sign the signers' certificates, the signers sign
// copies of unsigned.exe, and tampered.exe is made from signed.exe. A step moved ahead of its
// input fails in run().
class SignedFixtures {
 public:
  SignedFixtures() {
    make_root("ca", "Collector Test Root");
    make_root("other-ca", "Another Root");
    make_signer("signer", "/O=Collector Tests/CN=" + std::string(kPublisher), "ca");
    make_signer("stranger", "/CN=Someone Else", "ca");
    // The two listed signers share publisher and root with "signer" and differ in the list
    // address, so a refusal of their files points to the list.
    make_signer("listed-silent", "/CN=" + std::string(kPublisher), "ca", ports_.list_url(true));
    make_signer("listed-unreachable", "/CN=" + std::string(kPublisher), "ca", ports_.list_url(false));
    write_file(dir_ / "unsigned.exe", testing::tiny_pe_image());
    sign("signer", "signed.exe");
    sign("stranger", "stranger.exe");
    sign("listed-silent", "listed-silent.exe");
    sign("listed-unreachable", "listed-unreachable.exe");
    std::string tampered = testing::read_file(dir_ / "signed.exe");
    tampered[0x200] = static_cast<char>(0x90);  // the code, covered by the signed digest
    write_file(dir_ / "tampered.exe", tampered);
    // Begins with the right two bytes but is only 17 bytes long, too short to hold the header
    // field at offset 0x3c that leads to the PE signature.
    write_file(dir_ / "notes.txt", "MZ is not enough\n");
    write_file(dir_ / "always-passes", "#!/bin/sh\necho Succeeded\n", true);
    write_file(dir_ / "says-nothing", "#!/bin/sh\necho done\n", true);
    // The exec makes sleep take over the shell's process id. Without it, killing the tool would
    // end the shell and leave sleep running on its own.
    write_file(dir_ / "never-ends", "#!/bin/sh\nexec sleep 60\n", true);
  }
  const LoopbackPorts& ports() const { return ports_; }

  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
  // Leaves the time limit at its default of 60 seconds; cases that need a shorter one change their
  // own copy.
  SignatureCheckSettings settings() const { return {"/usr/bin/osslsigncode", dir_ / "ca.pem", std::string(kPublisher)}; }

 private:
  // Takes the program as the first argument and needs at least two, since the failure message
  // reads args[1]. A command that is killed at the one-minute limit gets exit code -1 and so fails
  // here too. A failed assertion returns from this function only: the constructor goes on, and the
  // first failure reported is the one to look at.
  void run(std::vector<std::string> args) {
    const auto done = testing::run_async(run_and_capture_within(args.front(), args, 1 << 20, std::chrono::minutes(1)));
    ASSERT_TRUE(done.has_value()) << done.error().text;
    ASSERT_EQ(done->exit_code, 0) << args[1] << ": " << done->output;
  }
  std::string at(std::string_view name) const { return (dir_ / name).string(); }

  void make_root(std::string_view name, std::string_view cn) {
    const std::string n(name);
    // The key is left unencrypted (-nodes) because the commands run with /dev/null as input and
    // could not answer a passphrase prompt.
    run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", at(n + ".key"), "-out", at(n + ".pem"), "-days", "2", "-subj", "/CN=" + std::string(cn),
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }
  void make_signer(std::string_view name, const std::string& subject, std::string_view ca,
                   const std::string& revocation_list = {}) {
    const std::string n(name), c(ca);
    // Each call overwrites this one file, and the x509 command below reads it, so signers are made
    // one after another. With no list address the CRL line is left out and the certificate names
    // no list.
    write_file(dir_ / "code-signing.ext",
               "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n" +
                   (revocation_list.empty() ? std::string() : "crlDistributionPoints=URI:" + revocation_list + "\n"));
    run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         at(n + ".key"), "-out", at(n + ".csr"), "-subj", subject});
    run({"/usr/bin/openssl", "x509", "-req", "-in", at(n + ".csr"), "-CA", at(c + ".pem"), "-CAkey", at(c + ".key"),
         "-CAcreateserial", "-out", at(n + ".pem"), "-days", "2", "-extfile", at("code-signing.ext")});
  }
  void sign(std::string_view signer, std::string_view out) {
    const std::string s(signer);
    run({"/usr/bin/osslsigncode", "sign", "-certs", at(s + ".pem"), "-key", at(s + ".key"), "-in", at("unsigned.exe"),
         "-out", at(out)});
  }

  LoopbackPorts ports_;
  TempDir dir_;
};

TEST(InstallerSignature, PassesOnlyTheRightPublisherUnderTheTrustedRoot) {
  // One set of fixtures serves all cases, since making it takes 14 commands: 2 for the roots, 8
  // for the four signers (request, then certificate) and 4 for the signings.
  const SignedFixtures f;
  const auto base = f.settings();
  // Changes a copy of the base settings, so that no case affects another.
  auto with = [&](auto change) {
    SignatureCheckSettings s = base;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    std::string file;
    SignatureCheckSettings settings;
    // Only the inner reason; the loop wraps it with the shown path and compares the whole text.
    std::string reason;  // empty: passes
  };
  const Case cases[] = {
      {"right root and publisher", "signed.exe", base, ""},
      {"another root", "signed.exe", with([&](auto& s) { s.ca_file = f / "other-ca.pem"; }),
       std::string(texts::kSignatureInvalid)},
      {"another publisher under the trusted root", "stranger.exe", base, texts::other_publisher(kPublisher)},
      {"publisher compared whole, not as a prefix", "signed.exe",
       with([](auto& s) { s.publisher = "Ravelkit Test"; }), texts::other_publisher("Ravelkit Test")},
      {"unsigned", "unsigned.exe", base, std::string(texts::kSignatureInvalid)},
      {"one byte changed after signing", "tampered.exe", base, std::string(texts::kSignatureInvalid)},
      {"not a PE file", "notes.txt", base, std::string(texts::kNotWindowsExecutable)},
      {"a folder", ".", base, std::string(texts::kNotWindowsExecutable)},
      {"no check tool", "signed.exe", with([](auto& s) { s.tool = "/nonexistent/osslsigncode"; }),
       texts::check_tool_failed("No such file or directory (os error 2)")},
      {"no root file", "signed.exe", with([&](auto& s) { s.ca_file = f / "missing.pem"; }),
       texts::ca_file_missing((f / "missing.pem").string())},
      {"a tool answer without the verdict line", "signed.exe", with([&](auto& s) { s.tool = f / "says-nothing"; }),
       std::string(texts::kCheckOutputUnreadable)},
      // The publisher is read from the file itself, whatever the tool says.
      {"a tool that passes everything, another publisher", "stranger.exe",
       with([&](auto& s) { s.tool = f / "always-passes"; }), texts::other_publisher(kPublisher)},
      {"a tool that passes everything, no signature", "unsigned.exe",
       with([&](auto& s) { s.tool = f / "always-passes"; }), std::string(texts::kSignerUnreadable)},
      // The revocation list the signer names: refused when it cannot be fetched, and the tool
      // ended by its process id when the list's server never answers.
      {"the signer's revocation list cannot be fetched", "listed-unreachable.exe", base,
       texts::revocation_list_unfetched(f.ports().list_url(false))},
      {"the signer's revocation list never answers", "listed-silent.exe",
       with([](auto& s) { s.time_limit = std::chrono::seconds(2); }),
       texts::revocation_list_unfetched(texts::no_answer_within(f.ports().list_url(true), "2"))},
      {"a check that never ends, no list named", "signed.exe",
       with([&](auto& s) {
         s.tool = f / "never-ends";
         // Expected in the refusal as "1", where the 2-second limit of the case above gives "2".
         // As signed.exe names no list, the plain time-out text is expected instead of the one
         // about the list.
         s.time_limit = std::chrono::milliseconds(500);
       }),
       texts::check_timed_out("1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Differs from the path really opened, so the comparison fails if the refusal names the real
    // file.
    const std::string shown = "shown/" + c.file;
    const auto verdict = testing::run_async(verify_installer_signature(f / c.file, shown, c.settings));
    if (c.reason.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is not read
      // from a verdict that passed.
      EXPECT_TRUE(verdict.has_value()) << verdict.error().text;
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error().text, texts::signature_refused(shown, c.reason));
    }
  }
}

// Gone, or a zombie that nobody has reaped yet: either way no longer running.
bool has_ended(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the program name in parentheses, and that name may itself hold a ")",
  // hence the search from the end. In "4711 (sh) Z 1" the last ")" is at 8 and the state at 10.
  // Text without a ")" counts as gone.
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// The check waits for a revocation list that never comes, and the application ends: on its way
// out, or killed. The check tool ends with it, in both cases.
TEST(InstallerSignature, AStalledCheckEndsWithTheApplication) {
  const SignedFixtures f;
  const std::filesystem::path pid_file = f / "tool.pid";
  // The id is written under another name and then moved, so once the file exists it is complete.
  // The exec keeps the process id, so the recorded one is that of osslsigncode itself.
  write_file(f / "recording-tool",
             "#!/bin/sh\necho $$ > '" + pid_file.string() + ".part' && mv '" + pid_file.string() + ".part' '" +
                 pid_file.string() + "'\nexec /usr/bin/osslsigncode \"$@\"\n",
             true);
  SignatureCheckSettings settings = f.settings();
  settings.tool = f / "recording-tool";
  // Call it only once the file exists: stoi throws on empty text.
  auto tool_pid = [&] { return static_cast<pid_t>(std::stoi(testing::read_file(pid_file))); };

  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "on its way out");
    // Otherwise the second round would find the first round's id and not wait for its own tool.
    std::filesystem::remove(pid_file);
    // The run time is made after this, in the child, because a fork carries over only the calling
    // thread.
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
      // The application: the check on its run time; then its end, unless it is killed first.
      AsyncRuntime runtime(2);
      asio::co_spawn(runtime.executor(), verify_installer_signature(f / "listed-silent.exe", "setup.exe", settings),
                     asio::detached);
      // The exit codes tell the failures apart: 1 the tool outlived the call, 2 it never started,
      // 3 the pause returned. _Exit runs no destructors, so the child does not tear down its copy
      // of the fixtures while the parent still uses the files.
      if (!testing::wait_until([&] { return std::filesystem::exists(pid_file); })) std::_Exit(2);
      if (killed) {
        ::pause();
        std::_Exit(3);
      }
      // A helper is registered under the lock taken for its fork, before its program starts, so a
      // tool that has written its id is already in the set this call kills.
      end_helper_processes();
      // Ended before the process is: not only by the process's end.
      std::_Exit(testing::wait_until([&] { return has_ended(tool_pid()); }) ? 0 : 1);
    }
    // SIGKILL lets the application run no code of its own, so here the tool's end rests on the
    // death signal it asked for at its start.
    if (killed) {
      EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(pid_file); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into the stalled fetch
      ::kill(app, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    if (killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_TRUE(std::filesystem::exists(pid_file));
    const pid_t tool = tool_pid();
    EXPECT_TRUE(testing::wait_until([&] { return has_ended(tool); }));
    // Keeps a failed run from leaving the tool behind, waiting on the silent port.
    if (!has_ended(tool)) ::kill(tool, SIGKILL);
  }
}

}  // namespace
}  // namespace collector::app_update
