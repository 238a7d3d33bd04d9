/*
 * Puts a time limit around each asynchronous call to an adapter or a peripheral. The wrappers pass
 * a small closure to bounded_call(), which runs it as a separate coroutine and waits for its
 * answer on a one-shot stream. Whichever comes first, answer, time-out or cancellation of the
 * caller, decides the result, and in the last two cases the running call is told to cancel. Since
 * it may outlive its caller, the closure owns the backend object and copies of the arguments.
 */
#include "ble/central/bounded.h"

#include <charconv>
#include <exception>
#include <type_traits>

#include "ble/central/texts.h"
#include "common/text.h"

namespace collector::ble::central {
namespace {

using std::chrono::milliseconds;

// The buffer fits the longest value, a sign and nineteen digits; to_chars writes no terminator, so
// the text ends where it stopped.
std::string decimal(std::int64_t value) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

// Runs `call()` (which owns copies of everything it uses) as its own coroutine on a strand and
// waits at most `limit` for its answer. The strand serialises the call with the cancellation that
// a time-out sends it.
template <class F>
auto bounded_call(milliseconds limit, std::string_view what, F call) -> std::invoke_result_t<F&> {
  using Answer = typename std::invoke_result_t<F&>::value_type;
  // Built on the caller's executor, so the call runs on the same threads as its caller.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  StreamSource<Answer> answer;
  auto reader = answer.reader();
  // Shared because the signal must live as long as the coroutine bound to its slot, which may be
  // longer than this frame; the closure below captures it for that reason alone.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(
      strand,
      [answer, cancel, call = std::move(call), what = std::string(what)]() mutable -> awaitable<void> {
        std::optional<Answer> result;
        try {
          result.emplace(co_await call());
        } catch (const std::exception&) {
          // An exception from the backend, such as the one a cancelled wait throws, becomes a
          // failed answer, so the reader gets a result instead of silence.
          result.emplace(fail(fill_text(texts::kCallCancelled, {what})));
        }
        // After a time-out nobody reads this any more and the answer is dropped with the stream.
        answer.push(std::move(*result));
        answer.close();
      },
      asio::bind_cancellation_slot(cancel->slot(), asio::detached));

  // Posted to the strand because a cancellation signal must not be emitted while the coroutine is
  // using its slot on another thread. It returns at once and does not wait for the call to stop.
  auto give_up = [&] { asio::post(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); }); };
  Next<Answer> next;
  bool cancelled = false;
  try {
    next = co_await reader.next_for(limit);
  } catch (const std::system_error&) {
    // The wait throws when the caller itself is cancelled; this is turned into an error text, as
    // operations of this interface do not throw.
    cancelled = true;
  }
  if (cancelled) {
    give_up();
    co_return fail(fill_text(texts::kCallCancelled, {what}));
  }
  if (next.status == NextStatus::kItem) co_return std::move(*next.item);
  give_up();
  // With a limit of 30000 ms the number filled in is "30000".
  co_return fail(fill_text(texts::kCallTimedOut, {what, decimal(limit.count())}));
}

class BoundedPeripheral final : public Peripheral {
 public:
  // `inner` must not be null: the methods use it unchecked.
  BoundedPeripheral(std::shared_ptr<Peripheral> inner, milliseconds limit) : inner_(std::move(inner)), limit_(limit) {}

  // Answered directly, like characteristics() below: neither waits for anything, so there is
  // nothing to bound.
  PeripheralId id() const override { return inner_->id(); }

  awaitable<Result<PeripheralProperties>> properties() override {
    return bounded_call(limit_, "properties", [p = inner_] { return p->properties(); });
  }
  awaitable<Result<bool>> is_connected() override {
    return bounded_call(limit_, "is_connected", [p = inner_] { return p->is_connected(); });
  }
  awaitable<Status> connect() override {
    return bounded_call(limit_, "connect", [p = inner_] { return p->connect(); });
  }
  awaitable<Status> disconnect() override {
    return bounded_call(limit_, "disconnect", [p = inner_] { return p->disconnect(); });
  }
  awaitable<Status> discover_services() override {
    return bounded_call(limit_, "discover_services", [p = inner_] { return p->discover_services(); });
  }
  std::vector<Characteristic> characteristics() const override { return inner_->characteristics(); }

  awaitable<Status> write(const Characteristic& characteristic, std::span<const std::uint8_t> value,
                          WriteType type) override {
    // The bytes are copied while write() itself runs, before the returned awaitable is awaited, so
    // the caller's span need not outlive this call. The backend reads from the closure's copy,
    // which lives until its write has finished.
    return bounded_call(limit_, "write",
                        [p = inner_, characteristic, bytes = Bytes(value.begin(), value.end()), type] {
                          return p->write(characteristic, bytes, type);
                        });
  }
  awaitable<Status> subscribe(const Characteristic& characteristic) override {
    return bounded_call(limit_, "subscribe", [p = inner_, characteristic] { return p->subscribe(characteristic); });
  }
  awaitable<Status> unsubscribe(const Characteristic& characteristic) override {
    return bounded_call(limit_, "unsubscribe",
                        [p = inner_, characteristic] { return p->unsubscribe(characteristic); });
  }
  awaitable<Result<NotificationStream>> notifications() override {
    // Only the opening of the stream is bounded; reading from it afterwards is not.
    return bounded_call(limit_, "notifications", [p = inner_] { return p->notifications(); });
  }

 private:
  // Each closure copies this pointer, so the backend's peripheral outlives the wrapper while a
  // late call still runs.
  std::shared_ptr<Peripheral> inner_;
  milliseconds limit_;
};

class BoundedAdapter final : public Adapter {
 public:
  BoundedAdapter(std::shared_ptr<Adapter> inner, milliseconds limit) : inner_(std::move(inner)), limit_(limit) {}

  awaitable<Result<std::string>> description() override {
    return bounded_call(limit_, "description", [a = inner_] { return a->description(); });
  }
  awaitable<Result<AdapterPower>> power() override {
    return bounded_call(limit_, "power", [a = inner_] { return a->power(); });
  }
  awaitable<Result<std::unique_ptr<ScanSession>>> start_scan(const ScanFilter& filter) override {
    // The filter is copied because the closure may run after the caller's reference is gone.
    return bounded_call(limit_, "start_scan", [a = inner_, filter] { return a->start_scan(filter); });
  }
  awaitable<Result<EventStream>> events() override {
    return bounded_call(limit_, "events", [a = inner_] { return a->events(); });
  }
  awaitable<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
    // g++ 12 destroys a temporary of a co_await full-expression twice: the call is made first.
    auto call = bounded_call(limit_, "peripherals", [a = inner_] { return a->peripherals(); });
    auto listed = co_await std::move(call);
    if (listed) {
      // Replaces each handle in place, keeping the order, so calls on the peripherals are bounded
      // too. This reads limit_ after a suspension, so the wrapper must stay alive until the
      // coroutine ends.
      for (auto& peripheral : *listed) peripheral = bounded_peripheral(std::move(peripheral), limit_);
    }
    co_return listed;
  }
  awaitable<Result<std::shared_ptr<Peripheral>>> peripheral(const PeripheralId& id) override {
    auto call = bounded_call(limit_, "peripheral", [a = inner_, id] { return a->peripheral(id); });
    auto found = co_await std::move(call);
    // A failure or a null handle is passed on as it is; only a real peripheral is wrapped.
    if (found && *found) *found = bounded_peripheral(std::move(*found), limit_);
    co_return found;
  }

 private:
  std::shared_ptr<Adapter> inner_;
  milliseconds limit_;
};

}  // namespace

std::shared_ptr<Adapter> bounded_adapter(std::shared_ptr<Adapter> adapter, milliseconds limit) {
  return std::make_shared<BoundedAdapter>(std::move(adapter), limit);
}

// Each call makes a new wrapper, so two lookups of one peripheral give different pointers even if
// the backend returns the same object.
std::shared_ptr<Peripheral> bounded_peripheral(std::shared_ptr<Peripheral> peripheral, milliseconds limit) {
  return std::make_shared<BoundedPeripheral>(std::move(peripheral), limit);
}

}  // namespace collector::ble::central
