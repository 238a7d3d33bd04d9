#pragma once
// The command lane: one worker thread that runs the synchronous commands one at a time, in the
// order they were posted, so that the window thread never waits for a command.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace collector::shell {

class CommandLane {
 public:
  using Job = std::move_only_function<void()>;

  CommandLane();
  // Lets the running job finish, drops the jobs not yet started and joins the thread.
  ~CommandLane();
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  void post(Job job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace collector::shell
