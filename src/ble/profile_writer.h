#pragma once
// Where the link stores device profiles: on a thread of its own, one write at a time in the order
// asked. The link's tasks share one strand with the scan loop, and a storage command (an export of
// a year, a database copy) may hold the database for seconds; a profile write made on the strand
// would stop every counter's device events for that long. Writes made through here never wait on
// the strand, and one device's writes (its initialisation, then a rename) reach the database in
// the order they were made.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ble/host.h"
#include "common/async.h"

namespace collector::ble {

class ProfileWriter {
 public:
  ProfileWriter() = default;
  // Finishes every write already asked for (nothing asked is lost), then joins the thread.
  ~ProfileWriter() { close(); }
  ProfileWriter(const ProfileWriter&) = delete;
  ProfileWriter& operator=(const ProfileWriter&) = delete;

  // Queues the upsert of (`device_id`, `name`) and returns at once; the signal fires when it has
  // been made (a failure is dropped: the registry keeps the name for the running scan). The
  // thread starts with the first write.
  std::shared_ptr<LatchedSignal> store(std::shared_ptr<const LinkHost> host, std::string device_id, std::string name);

  // What the destructor does, for an owner that must end the thread before the run time its
  // signals wake is destroyed. A write asked for afterwards is not made (its signal fires at once).
  void close();

 private:
  struct Job {
    std::shared_ptr<const LinkHost> host;
    std::string device_id;
    std::string name;
    std::shared_ptr<LatchedSignal> done;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first store()
};

}  // namespace collector::ble
