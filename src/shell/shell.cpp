#include "shell/shell.h"

#include <exception>
#include <string>

#include "ble/states.h"
#include "shell/texts.h"

namespace collector::shell {
namespace {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

std::string_view package_version() { return COLLECTOR_PACKAGE_VERSION; }

Shell::Shell(ShellOptions options)
    : runtime_(std::make_unique<AsyncRuntime>(options.pool_threads)),
      app_(std::make_shared<App>(std::move(options.paths), std::move(options.services), runtime_->executor())),
      commands_(options.commands ? std::move(options.commands)
                                 : std::make_shared<const CommandTable>(build_command_table())),
      hooks_(options.hooks ? std::move(*options.hooks) : product_setup_hooks()),
      ble_(std::move(options.ble)),
      lane_(std::make_unique<CommandLane>()) {}

std::unique_ptr<Shell> Shell::build(ShellOptions options) {
  std::unique_ptr<Shell> shell(new Shell(std::move(options)));
  auto& states = shell->app_->states();
  if (auto managed = states.manage_unique(std::make_shared<ble::ScanRunning>()); !managed) fatal(managed.error().text);
  if (auto managed = states.manage_unique(std::make_shared<ble::DeviceRegistry>()); !managed) fatal(managed.error().text);
  return shell;
}

Shell::~Shell() {
  lane_.reset();
  runtime_->stop();
  // The threads of the application's own parts (the BLE link's bus and profile writer) post into
  // the run time's strands: they end now, while those exist. The link itself may live on in the
  // tasks the run time still holds, which are destroyed with it, unrun.
  if (auto link = app_->state<ble::BleLink>()) link->close();
}

void Shell::setup() { run_setup(*app_, hooks_, ble_); }

bool Shell::invoke(std::string_view name, Json args, Reply reply) {
  const Command* command = commands_->find(name);
  if (!command) {
    reply(fail(texts::command_not_found(name)));
    return false;
  }
  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  auto answer = [this, reply = std::move(reply)](Result<Json> result) mutable {
    reply(std::move(result));
    finish_one();
  };
  if (command->kind == Command::Kind::kSync) {
    lane_->post([this, command, args = std::move(args), answer = std::move(answer)]() mutable {
      Result<Json> result;
      try {
        const Invocation call{app_, args, command->name};
        result = command->run(call);
      } catch (...) {
        // A database mutex the body held is poisoned by its guard while the stack unwinds.
        result = fail(texts::body_threw(command->name, describe(std::current_exception())));
      }
      answer(std::move(result));
    });
  } else {
    asio::co_spawn(runtime_->executor(), command->start(app_, std::move(args), command->name),
                   [answer = std::move(answer), name = command->name](std::exception_ptr error,
                                                                      Result<Json> result) mutable {
                     if (error) result = fail(texts::body_threw(name, describe(error)));
                     answer(std::move(result));
                   });
  }
  return true;
}

void Shell::finish_one() {
  std::lock_guard lock(pending_mutex_);
  if (--pending_ == 0) idle_.notify_all();
}

void Shell::wait_until_idle() {
  std::unique_lock lock(pending_mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace collector::shell
