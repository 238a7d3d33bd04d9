#include "ble/profile_writer.h"

namespace collector::ble {

void ProfileWriter::close() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<LatchedSignal> ProfileWriter::store(std::shared_ptr<const LinkHost> host, std::string device_id,
                                                    std::string name, std::uint64_t generation) {
  auto done = std::make_shared<LatchedSignal>();
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || generation != generation_.load()) {
      done->fire();
      return done;
    }
    jobs_.push_back(Job{std::move(host), std::move(device_id), std::move(name), generation, done});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
  return done;
}

void ProfileWriter::drop_earlier_writes() {
  std::deque<Job> dropped;
  {
    std::lock_guard writing(write_mutex_);
    std::lock_guard lock(mutex_);
    generation_.fetch_add(1);
    dropped.swap(jobs_);
  }
  for (auto& job : dropped) job.done->fire();
}

void ProfileWriter::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and every write made
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    {
      std::lock_guard writing(write_mutex_);
      // The registry keeps the name for the running scan and the next initialisation or rename
      // writes the profile again; the rename answers success either way, as the page expects.
      if (job.generation == generation_.load()) (void)job.host->store_name(job.device_id, job.name);
    }
    job.done->fire();
  }
}

}  // namespace collector::ble
