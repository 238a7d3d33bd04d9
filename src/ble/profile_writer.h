#pragma once
// Where the link stores device profiles: on a thread of its own, one write at a time in the order
// asked. The link's tasks share one strand with the scan loop, and a storage command (an export of
// a year, a database copy) may hold the database for seconds; a profile write made on the strand
// would stop every counter's device events for that long. Writes made through here never wait on
// the strand, and one device's writes (its initialisation, then a rename) reach the database in
// the order they were made.
//
// A factory reset deletes every profile, and a name the link learnt before it must not come back
// after it: each write carries the generation its caller took when its work began, and a reset
// opens a new one (drop_earlier_writes), which drops every write of an earlier generation, queued
// or still to be asked for.

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

  // The generation to hand to store(), taken when the work that learns the name begins (an
  // initialisation's attempt, a rename command).
  std::uint64_t generation() const { return generation_.load(); }

  // Queues the upsert of (`device_id`, `name`) and returns at once; the signal fires when the
  // write has been made, has failed or has been dropped (a failure is dropped: the registry keeps
  // the name for the running scan). A write of an earlier generation than the writer's is dropped.
  // The thread starts with the first write.
  std::shared_ptr<LatchedSignal> store(std::shared_ptr<const LinkHost> host, std::string device_id, std::string name,
                                       std::uint64_t generation);

  // Opens a new generation: drops every queued write and every later one of an earlier
  // generation, and returns once a write being made has ended. From then on no write asked for
  // before the call reaches the database. Blocks (on the database, through that write): never
  // call it on the link's strand.
  void drop_earlier_writes();

  // What the destructor does, for an owner that must end the thread before the run time its
  // signals wake is destroyed. A write asked for afterwards is not made (its signal fires at once).
  void close();

 private:
  struct Job {
    std::shared_ptr<const LinkHost> host;
    std::string device_id;
    std::string name;
    std::uint64_t generation = 0;
    std::shared_ptr<LatchedSignal> done;
  };
  void run();

  std::mutex mutex_;  // guards the queue and the flag; never held over a write
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  // Held by the thread over the generation check and the write, and by drop_earlier_writes over
  // the change of generation: a write either ends before a new generation opens, or sees it.
  std::mutex write_mutex_;
  std::atomic<std::uint64_t> generation_{0};
  std::thread thread_;  // started by the first store()
};

}  // namespace collector::ble
