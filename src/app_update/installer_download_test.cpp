/*
 * Tests the installer download from address to saved file, against an HTTPS test server, and the
 * file name and percent rules on their own. A fixture test sets its routes, runs the coroutine to
 * its end through download(), then compares the answer, the progress events, the folder's entries
 * and often the requests the server saw. The folder listing includes dot files, so a part file
 * left behind shows up in it.
 */
#include "app_update/installer_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/stat.h>

#include "app_update/leftovers.h"
#include "app_update/process_spawn.h"
#include "https_server/https_test_server.h"

namespace collector::app_update {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::ServedRoute;
using testing::pattern_bytes;
using testing::run_task;

constexpr const char* kHost = "downloads.example.test";

TEST(InstallerFileName, Table) {
  const std::string fallback = "PelmoraCounterCollector-update-setup.exe";
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/dl/setup.exe", "setup.exe"},
      {"https://h/dl/setup.exe?v=2&x=y#frag", "setup.exe"},
      {"https://h/dl/my%20setup.exe", "my%20setup.exe"},
      {"https://h/dl/..%2Fetc.exe", "..%2Fetc.exe"},
      {"https://h/dl/", fallback},
      {"https://h/dl/setup", fallback},
      {"https://h/dl/a:b.exe", fallback},
      {"https://h", fallback},
      {"https://h/dl/..", fallback},
      {"https://h/dl/.", fallback},
      {"https://h/dl/%2e%2e", fallback},
      {"not a url", fallback},
      {"https://h/a/../b/x.msi", "x.msi"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(installer_file_name_from_url(url), name) << url;
}

TEST(DownloadProgress, PercentRule) {
  // 999 of 1000 is 99.9 and is cut to 99, so 100 is not shown before the declared length is
  // reached. 1500 of 1000 would be 150 and is capped. A total of 0 gives no percent, which avoids
  // dividing by zero.
  EXPECT_EQ(download_progress(999, 1000).percent, 99);
  EXPECT_EQ(download_progress(0, 1000).percent, 0);
  EXPECT_EQ(download_progress(1000, 1000).percent, 100);
  EXPECT_EQ(download_progress(1500, 1000).percent, 100);
  EXPECT_EQ(download_progress(10, 0).percent, std::nullopt);
  EXPECT_EQ(download_progress(10, std::nullopt).percent, std::nullopt);
  EXPECT_EQ(dump_json(Json(download_progress(5, std::nullopt))), R"({"received":5,"total":null,"percent":null})");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code the iterator of a missing folder is simply the end, so the list is empty
  // instead of an exception being thrown. Directory order is unspecified, hence the sort.
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The outcome of one run: the answer together with the progress events in the order the sink
// received them.
struct Download {
  Result<std::string> answer;
  std::vector<UpdateDownloadProgress> events;
};

// Gives each test its own server and temporary root. The installer folder is only named here, two
// levels below the root, so a download has to create it unless the test does so first.
class InstallerDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = HttpsTestServer::start({kHost});
    std::string pattern = (fs::temp_directory_path() / "collector-download-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer itself, so the string holds the real
    // folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "state" / "com.ravelkit.kestrova";
  }
  void TearDown() override { fs::remove_all(root_); }

  asio::awaitable<Download> download_task(std::string url) {
    // The list and its mutex are shared with the sink, because a std::function has to be copyable
    // and its copies must all add to one list.
    auto events = std::make_shared<std::vector<UpdateDownloadProgress>>();
    auto mutex = std::make_shared<std::mutex>();
    DownloadRequest request{std::move(url), folder_, server_->transport({kHost}), {}};
    ProgressSink sink = [events, mutex](const UpdateDownloadProgress& p) {
      std::lock_guard lock(*mutex);
      events->push_back(p);
    };
    auto answer = co_await download_installer(std::move(request), std::move(sink));
    // Read without the lock: the download has ended, and it calls the sink only from its own body.
    co_return Download{std::move(answer), *events};
  }

  Download download(std::string url) { return run_task(download_task(std::move(url))); }

  static std::string url(std::string_view path) { return std::string("https://") + kHost + std::string(path); }

  std::unique_ptr<HttpsTestServer> server_;
  fs::path root_, folder_;
};

TEST_F(InstallerDownloadTest, DeclaredLengthGivesEventsPerChunkAndTheFile) {
  const std::string body = pattern_bytes(100'000);
  // The pauses between chunks make it likely that the body arrives in several reads, but the
  // number of reads is not fixed. The checks below therefore ask for at least three events, not
  // for one per 25,000 bytes.
  server_->set_route("/dl/setup.exe", {.body = body, .chunk_size = 25'000, .delay_ms = 20});
  const auto got = download(url("/dl/setup.exe?v=1"));
  ASSERT_TRUE(got.answer) << got.answer.error().text;
  EXPECT_EQ(*got.answer, (folder_ / "setup.exe").string());
  EXPECT_EQ(read_file(folder_ / "setup.exe"), body);
  EXPECT_THAT(folder_entries(folder_), ::testing::ElementsAre("setup.exe"));

  ASSERT_GE(got.events.size(), 3u);
  EXPECT_EQ(got.events.front(), (UpdateDownloadProgress{0, 100'000, 0}));
  EXPECT_EQ(got.events.back(), (UpdateDownloadProgress{100'000, 100'000, 100}));
  std::uint64_t last = 0;
  // Leaves out the opening event, sent before the first chunk, and the closing one, which repeats
  // the full size. What remains must grow strictly.
  for (std::size_t i = 1; i + 1 < got.events.size(); ++i) {
    const auto& e = got.events[i];
    EXPECT_GT(e.received, last);
    EXPECT_EQ(e.total, 100'000u);
    EXPECT_EQ(e.percent, static_cast<int>(e.received * 100 / 100'000));
    last = e.received;
  }
  // The last chunk's event already reports the whole body; the closing event comes in addition to
  // it.
  EXPECT_EQ(last, 100'000u);
}

TEST_F(InstallerDownloadTest, WithoutDeclaredLengthTotalsAreNullUntilTheEnd) {
  const std::string body = pattern_bytes(30'000, 7);
  // Neither form declares a length, so the total stays null while chunks arrive. The closing event
  // passes the received count as the total as well, which gives 30,000 of 30,000 and 100 percent.
  // The second round also replaces the first round's file.
  for (const auto length : {ServedRoute::Length::kChunked, ServedRoute::Length::kNone}) {
    server_->set_route("/dl/app.msi", {.body = body, .length = length, .chunk_size = 10'000, .delay_ms = 20});
    const auto got = download(url("/dl/app.msi"));
    ASSERT_TRUE(got.answer) << got.answer.error().text;
    EXPECT_EQ(read_file(folder_ / "app.msi"), body);
    ASSERT_GE(got.events.size(), 3u);
    for (std::size_t i = 0; i + 1 < got.events.size(); ++i) {
      EXPECT_EQ(got.events[i].total, std::nullopt);
      EXPECT_EQ(got.events[i].percent, std::nullopt);
    }
    EXPECT_EQ(got.events.front().received, 0u);
    EXPECT_EQ(got.events.back(), (UpdateDownloadProgress{30'000, 30'000, 100}));
  }
}

TEST_F(InstallerDownloadTest, EmptyBodyLeavesNoFile) {
  server_->set_route("/dl/setup.exe", {.body = ""});
  const auto got = download(url("/dl/setup.exe"));
  ASSERT_FALSE(got.answer);
  EXPECT_EQ(got.answer.error().text, "downloaded file is empty");
  // The opening event is the only one: the declared length of 0 gives a total but no percent, and
  // the empty body is rejected before the rename and the closing event. The part file goes with
  // its destructor.
  EXPECT_THAT(got.events, ::testing::ElementsAre(UpdateDownloadProgress{0, 0, std::nullopt}));
  EXPECT_TRUE(folder_entries(folder_).empty());
}

TEST_F(InstallerDownloadTest, FailuresLeaveAnEarlierFileUntouchedAndNoPartialFile) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "setup.exe") << "earlier installer";
  server_->set_route("/gone/setup.exe", {.status = 404, .body = "not here"});
  server_->set_route("/cut/setup.exe", {.body = pattern_bytes(50'000), .chunk_size = 5'000, .cut_after = 20'000});

  const auto missing = download(url("/gone/setup.exe"));
  EXPECT_EQ(missing.answer.error().text, "download HTTP 404 Not Found");
  // The status is checked before the opening event, so an HTTP error reports no progress, while
  // the body cut off below has already sent some.
  EXPECT_TRUE(missing.events.empty());

  const auto cut = download(url("/cut/setup.exe"));
  EXPECT_EQ(cut.answer.error().text, "download stream failed: request or response body error");
  EXPECT_FALSE(cut.events.empty());

  const auto refused = download(url("/to-plain/setup.exe"));
  EXPECT_EQ(refused.answer.error().text,
            "download request failed: error following redirect for url (" + url("/to-plain/setup.exe") + ")");

  EXPECT_EQ(read_file(folder_ / "setup.exe"), "earlier installer");
  EXPECT_THAT(folder_entries(folder_), ::testing::ElementsAre("setup.exe"));
  // The redirect must be refused before it is followed: no request may have arrived on the plain
  // listener.
  for (const auto& request : server_->requests()) EXPECT_NE(request.listener, "plain");
}

TEST_F(InstallerDownloadTest, AddressChecksComeFirst) {
  // The bytes E3 80 80 are the ideographic space U+3000, so trimming has to know Unicode blanks
  // for this address to count as empty.
  EXPECT_EQ(download(" \t\xE3\x80\x80").answer.error().text, "download URL is empty");
  EXPECT_EQ(download(std::string("http://") + kHost + "/dl/setup.exe").answer.error().text, "download URL must use HTTPS");
  // The scheme test is case-sensitive, so upper case is rejected although URL schemes in general
  // ignore case.
  EXPECT_EQ(download(std::string("HTTPS://") + kHost + "/dl/setup.exe").answer.error().text, "download URL must use HTTPS");
  // The address is judged before the folder is created or a request is sent, so neither may leave
  // a trace.
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(server_->requests().empty());

  fs::create_directories(root_);
  std::ofstream(root_ / "file") << "x";
  // A regular file now stands where a parent folder is needed, so creating the folder fails with
  // ENOTDIR. That text is passed on without a prefix.
  folder_ = root_ / "file" / "com.ravelkit.kestrova";
  EXPECT_EQ(download(url("/dl/setup.exe")).answer.error().text, "Not a directory (os error 20)");
}

TEST_F(InstallerDownloadTest, BlanksAroundTheAddressChangeNothing) {
  server_->set_route("/dl/setup.exe", {.body = "MZ installer"});
  // C2 A0 is the no-break space. The blanks are trimmed from both ends, while the query still goes
  // to the server although the file name drops it.
  const auto got = download(" \n" + url("/dl/setup.exe?a=1") + "\xC2\xA0 ");
  ASSERT_TRUE(got.answer) << got.answer.error().text;
  EXPECT_EQ(*got.answer, (folder_ / "setup.exe").string());
  EXPECT_EQ(read_file(folder_ / "setup.exe"), "MZ installer");
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].path, "/dl/setup.exe?a=1");
}

TEST_F(InstallerDownloadTest, TwoDownloadsToOneNameLeaveOneWholeBody) {
  const std::string first = pattern_bytes(200'000, 1), second = pattern_bytes(200'000, 2);
  // 200,000 bytes in pieces of 8,192 make 25 chunks, and the pauses between them keep both
  // downloads running long enough to overlap. Each writes its own locked part file, which the
  // other's cleanup must spare; the later rename decides which body stays.
  server_->set_route("/a/setup.exe", {.body = first, .chunk_size = 8'192, .delay_ms = 5});
  server_->set_route("/b/setup.exe", {.body = second, .chunk_size = 8'192, .delay_ms = 5});
  AsyncRuntime runtime(4);
  auto a = asio::co_spawn(runtime.executor(), download_task(url("/a/setup.exe")), asio::use_future);
  auto b = asio::co_spawn(runtime.executor(), download_task(url("/b/setup.exe")), asio::use_future);
  const auto got_a = a.get(), got_b = b.get();
  ASSERT_TRUE(got_a.answer) << got_a.answer.error().text;
  ASSERT_TRUE(got_b.answer) << got_b.answer.error().text;
  EXPECT_EQ(*got_a.answer, *got_b.answer);
  const std::string saved = read_file(folder_ / "setup.exe");
  EXPECT_TRUE(saved == first || saved == second) << "a mixed or truncated file of " << saved.size() << " bytes";
  EXPECT_THAT(folder_entries(folder_), ::testing::ElementsAre("setup.exe"));
}

// An installer is a program: once complete it can be started by its owner, as the umask allows.
TEST_F(InstallerDownloadTest, TheCompleteFileIsExecutableForItsOwnerAsTheUmaskAllows) {
  server_->set_route("/dl/setup.sh", {.body = "#!/bin/sh\nexit 0\n"});
  // The part file is created with 0666 less the umask, then gains the owner's execute bit if the
  // umask leaves it. 022 gives 0644 and then 0744; 0177 gives 0600 and masks the execute bit too,
  // so the mode stays 0600.
  const struct {
    mode_t umask, mode;
  } cases[] = {{022, 0744}, {077, 0700}, {002, 0764}, {0177, 0600}};
  for (const auto& c : cases) {
    // The umask belongs to the whole process, so it is put back right after the download, before
    // an assertion can leave the test.
    const mode_t earlier = ::umask(c.umask);
    const auto got = download(url("/dl/setup.sh"));
    ::umask(earlier);
    ASSERT_TRUE(got.answer) << got.answer.error().text;
    struct stat info {};
    ASSERT_EQ(::stat(got.answer->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << c.umask;
    const std::string args[] = {*got.answer};
    const auto started = spawn_detached(args[0], args);
    if (c.mode & S_IXUSR) {
      EXPECT_TRUE(started.has_value()) << started.error().text;
    } else {
      // Without any execute bit the kernel refuses to start the file, even for root.
      EXPECT_EQ(started.error().text, "Permission denied (os error 13)");
    }
  }
}

TEST_F(InstallerDownloadTest, ATargetThatCannotTakeTheFileFailsBeforeTheRequest) {
  fs::create_directories(folder_ / "setup.exe");
  server_->set_route("/dl/setup.exe", {.body = "MZ"});
  // 304 characters with the extension, above the usual limit of 255 bytes for a name, so the lstat
  // of the target already fails.
  const std::string long_name = std::string(300, 'a') + ".exe";
  server_->set_route("/dl/" + long_name, {.body = "MZ"});
  const std::pair<std::string, std::string> cases[] = {
      {"/dl/setup.exe", "create file failed: Is a directory (os error 21)"},
      {"/dl/" + long_name, "create file failed: File name too long (os error 36)"},
  };
  for (const auto& [path, error] : cases) {
    const auto got = download(url(path));
    ASSERT_FALSE(got.answer) << path;
    EXPECT_EQ(got.answer.error().text, error);
    EXPECT_TRUE(got.events.empty());
  }
  // Both routes exist and would have answered, so an empty request list shows that the target was
  // checked first.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(InstallerDownloadTest, TheNextDownloadRemovesLeftoversOfKilledOnesAndKeepsLiveOnes) {
  fs::create_directories(folder_);
  // What a download killed mid-body leaves: its part file, no longer locked by anyone.
  std::ofstream(folder_ / ".installer-download-killed00001") << "half an installer";
  // Lacks the part file prefix, so the cleanup must not touch it.
  std::ofstream(folder_ / "notes.txt") << "the user's own";
  const auto live = create_locked_file(folder_, ".installer-download-", 0666);  // another download, still running
  ASSERT_TRUE(live.has_value()) << live.error().text;
  server_->set_route("/dl/setup.exe", {.body = "MZ installer"});
  const auto got = download(url("/dl/setup.exe"));
  ASSERT_TRUE(got.answer) << got.answer.error().text;
  // The live entry still holds its lock here, which is why its file survives. The download's own
  // part file is absent because it was renamed to setup.exe.
  EXPECT_THAT(folder_entries(folder_),
              ::testing::UnorderedElementsAre(live->path().filename().string(), "notes.txt", "setup.exe"));
}

}  // namespace
}  // namespace collector::app_update
