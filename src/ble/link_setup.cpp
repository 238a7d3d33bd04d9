/*
 * Resolves the advertisement key, opens the central backend with it and joins both in one shared
 * BleLink. The key comes first because the backend's setup points to it. If either step fails, its
 * error is returned and no link is made.
 */
#include "ble/link_setup.h"

namespace collector::ble {

Result<std::shared_ptr<BleLink>> open_ble_link(const BleSettings& settings,
                                               const std::optional<std::filesystem::path>& app_data_dir,
                                               asio::any_io_executor executor) {
  std::optional<std::string_view> key_env;
  if (settings.key_env) key_env = *settings.key_env;
  // Without an application data folder there is no key file to read.
  auto key = app_data_dir || (key_env && !key_env->empty())
                 ? load_advertisement_key(key_env, app_data_dir.value_or(std::filesystem::path()))
                 : Result<AdvertisementKey>(built_in_advertisement_key());
  if (!key) return fail(std::move(key).error());

  central::CentralSetup setup;
  setup.backend = settings.backend;
  setup.clock = settings.clock;
  setup.executor = executor;
  setup.key = &*key;
  setup.sim_world = settings.sim_world;
  // Stays 1 unless the backend writes another value through the pointer; at 1 the link keeps its
  // own wait_until.
  unsigned reply_wait_divisor = 1;
  setup.reply_wait_divisor = &reply_wait_divisor;
  auto central = central::open_central(setup);
  if (!central) return fail(std::move(central).error());

  auto link = std::make_shared<BleLink>(std::move(*central), *key, *settings.clock, std::move(executor));
  link->scan_pass_wait = settings.scan_pass_wait;
  if (reply_wait_divisor > 1) {
    // With a divisor of 10, a deadline 500 ms ahead becomes a 50 ms sleep. The clock is captured
    // as a pointer and must outlive the link.
    link->wait_until = [clock = settings.clock, reply_wait_divisor](std::chrono::steady_clock::time_point deadline) {
      return sleep_for((deadline - clock->mono_now()) / reply_wait_divisor);
    };
  }
  return link;
}

}  // namespace collector::ble
