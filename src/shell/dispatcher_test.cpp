/*
 * Checks how a call travels from invoke to its reply, using small tables of probe commands in
 * place of the product's. Synchronous bodies must run one at a time, asynchronous ones on the
 * pool, and results, argument errors and exceptions must all come back as one answer. The tests
 * wait until the shell is idle before they read what replies or bodies recorded from other
 * threads. The last two tests cover the registry that holds the states.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "db/state.h"
#include "shell/command_table.h"
#include "shell/shell.h"
#include "shell/test_support.h"

namespace collector::shell {
namespace {

using testing::call;
using testing::TempDir;

// Builds a shell around the given table but does not run its setup; the one state the probes need,
// a DbState on an in-memory database, is managed by hand. Whatever the probes capture by reference
// must be declared before the fixture.
struct Fixture {
  explicit Fixture(CommandTable table, unsigned pool_threads = 2) {
    ShellOptions options;
    options.paths = testing::profile_paths(dir.path());
    options.pool_threads = pool_threads;
    options.commands = std::make_shared<const CommandTable>(std::move(table));
    shell = Shell::build(std::move(options));
    auto db = sql::Database::open_in_memory();
    shell->app()->states().manage(std::make_shared<db::DbState>(std::move(*db)));
  }
  TempDir dir;
  std::unique_ptr<Shell> shell;
};

// Counts the answers of one call, so that a second answer shows up.
struct AnswerLog {
  std::mutex mutex;
  std::vector<Result<Json>> answers;
  std::promise<void> first;
  // The reply keeps a pointer to this log, so the log must stay alive until the call is answered.
  // A promise can be set only once, hence the size check: a second answer is still recorded and
  // fails the test's count instead of throwing here.
  Reply reply() {
    return [this](Result<Json> r) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(r));
      if (answers.size() == 1) first.set_value();
    };
  }
};

TEST(Dispatcher, AsyncArgumentErrorArrivesAfterDispatchReturned) {
  CommandTable table;
  table.async(
      "probe_async", [](std::string) -> asio::awaitable<Status> { co_return Status{}; }, Arg<std::string>{"deviceId"});
  Fixture f(std::move(table), 1);

  // Hold the only pool thread until dispatch has returned: an answer before that would mean the
  // arguments were read inside the dispatch.
  std::promise<void> release;
  asio::post(f.shell->runtime().executor(), [gate = release.get_future().share()] { gate.wait(); });

  AnswerLog log;
  std::atomic<bool> returned{false};
  bool answered_before_return = false;
  // Should this assertion end the test early, the pool thread is not left waiting: release is
  // destroyed before the fixture, and a destroyed promise wakes its waiters.
  ASSERT_TRUE(f.shell->invoke("probe_async", Json::object(), [&](Result<Json> r) {
    answered_before_return = !returned.load();
    log.reply()(std::move(r));
  }));
  returned = true;
  // Has to come before the wait for idle, because the only pool thread is still held and the
  // command could not run.
  release.set_value();
  f.shell->wait_until_idle();
  EXPECT_FALSE(answered_before_return);
  ASSERT_EQ(log.answers.size(), 1u);
  EXPECT_EQ(log.answers[0].error().text,
            "invalid args `deviceId` for command `probe_async`: command probe_async missing required key deviceId");
}

TEST(Dispatcher, ThrowingBodyIsAnsweredOnceAndPoisonsTheMutexItHeld) {
  CommandTable table;
  table.sync(
      "throw_holding_db",
      [](db::DbState& state) -> Status {
        auto guard = state.conn.lock();
        // The second call of this command ends here: the lock reports the poisoning left by the
        // first, and the throw is not reached again.
        if (!guard) return fail(guard.error());
        throw std::runtime_error("disk on fire");
      },
      State<db::DbState>{"db"});
  table.async(
      "throw_async", []() -> asio::awaitable<Status> {
        throw std::runtime_error("lost");
        // Never reached, but a co_return is what makes the lambda a coroutine, so the exception is
        // thrown while it runs and not while it is being created.
        co_return Status{};
      });
  Fixture f(std::move(table));

  AnswerLog sync_log;
  f.shell->invoke("throw_holding_db", Json::object(), sync_log.reply());
  AnswerLog async_log;
  f.shell->invoke("throw_async", Json::object(), async_log.reply());
  f.shell->wait_until_idle();

  ASSERT_EQ(sync_log.answers.size(), 1u);
  EXPECT_EQ(sync_log.answers[0].error().text, "command throw_holding_db failed unexpectedly: disk on fire");
  ASSERT_EQ(async_log.answers.size(), 1u);
  EXPECT_EQ(async_log.answers[0].error().text, "command throw_async failed unexpectedly: lost");

  // Every later use of that database state fails with the poisoned-lock text.
  EXPECT_EQ(call(*f.shell, "throw_holding_db").error().text, "poisoned lock: another task failed inside");
}

TEST(Dispatcher, SyncCommandsRunOneAtATimeInArrivalOrder) {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  CommandTable table;
  table.sync(
      "record",
      [&](std::int64_t n) {
        // fetch_add gives the count before the increment, so anything but 0 means another body is
        // still inside. The sleeps of 0 to 2 ms vary the run times, which would upset the order if
        // bodies overlapped.
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 3));
        {
          std::lock_guard lock(mutex);
          order.push_back(static_cast<int>(n));
        }
        running.fetch_sub(1);
        return n;
      },
      Arg<std::int64_t>{"n"});
  Fixture f(std::move(table));

  // Dispatch from several threads at once, each in its own order: per thread the order holds.
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      // The hundreds name the thread and the rest its step: 204 is the fifth call of thread 2, and
      // n / 100 gives the 2 back below.
      for (int i = 0; i < 10; ++i) f.shell->invoke("record", Json{{"n", t * 100 + i}}, [](Result<Json>) {});
    });
  }
  for (auto& c : callers) c.join();
  f.shell->wait_until_idle();

  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 30u);
  for (int t = 0; t < 3; ++t) {
    int last = -1;
    for (int n : order)
      if (n / 100 == t) {
        EXPECT_GT(n, last);
        last = n;
      }
  }
}

TEST(Dispatcher, AnswersCarryTheBodyResultAsJson) {
  CommandTable table;
  table.sync("nothing", []() -> Status { return {}; });
  table.sync("failing", []() -> Result<int> { return fail("设备 ID 不能为空"); });
  // Called without a url, this returns an empty optional, which is answered as null just like the
  // success of a body without a value.
  table.sync("maybe", [](std::optional<std::string> url) { return url; }, Arg<std::optional<std::string>>{"url"});
  table.sync("count", []() -> Result<std::uint32_t> { return 7u; });
  table.async("later", []() -> asio::awaitable<Result<std::string>> { co_return std::string("done"); });
  Fixture f(std::move(table));

  EXPECT_EQ(call(*f.shell, "nothing").value(), Json(nullptr));
  EXPECT_EQ(call(*f.shell, "failing").error().text, "设备 ID 不能为空");
  EXPECT_EQ(call(*f.shell, "maybe").value(), Json(nullptr));
  EXPECT_EQ(call(*f.shell, "maybe", Json{{"url", "https://x"}}).value(), Json("https://x"));
  EXPECT_EQ(call(*f.shell, "count").value(), Json(7));
  EXPECT_EQ(call(*f.shell, "later").value(), Json("done"));
}

TEST(StateRegistry, FirstValueOfATypeStays) {
  StateRegistry states;
  auto first = std::make_shared<db::DbState>(std::move(*sql::Database::open_in_memory()));
  auto second = std::make_shared<db::DbState>(std::move(*sql::Database::open_in_memory()));
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(second));
  EXPECT_EQ(states.get<db::DbState>(), first);
  EXPECT_EQ(states.get<db::DemoDbState>(), nullptr);
  EXPECT_EQ(states.manage_unique(second).error().text, "state for type 'collector::db::DbState' is already being managed");
}

TEST(StateRegistry, ManagingTwiceBeforeTheBuildIsFatal) {
  // The block runs in a child process, so the exit with code 101 does not end the test run; the
  // text is matched against what the child wrote to stderr.
  EXPECT_EXIT(
      {
        StateRegistry states;
        (void)states.manage_unique(std::make_shared<int>(1));
        if (auto again = states.manage_unique(std::make_shared<int>(2)); !again) fatal(again.error().text);
      },
      ::testing::ExitedWithCode(101), "state for type 'int' is already being managed");
}

}  // namespace
}  // namespace collector::shell
