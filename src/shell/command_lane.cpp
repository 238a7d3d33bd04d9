/*
 * Posted jobs queue under the mutex and the worker takes them from the front, one at a time.
 */
#include "shell/command_lane.h"

namespace collector::shell {

CommandLane::CommandLane() : thread_([this] { run(); }) {}

CommandLane::~CommandLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CommandLane::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CommandLane::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so post() never waits for a running job, and a job may itself
    // post.
    job();
  }
}

}  // namespace collector::shell
