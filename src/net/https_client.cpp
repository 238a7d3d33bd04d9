/*
 * Fetches https URLs for coroutines with blocking libcurl transfers, one thread to a transfer.
 * send() starts the thread and parks until Shared holds a head or an error; the ResponseStream it
 * returns then takes the body chunk by chunk. The transfer thread waits inside its body callback
 * until a chunk is taken, so at most one is held and a slow reader slows the download. Redirects
 * are followed here hop by hop, and a stream dropped early abandons its transfer. Threads are
 * joined by a service of the execution context, and process exit waits briefly for those left.
 */
#include "net/https_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/async.h"
#include "common/text.h"
#include "net/status_reason.h"
#include "net/texts.h"

namespace collector::net {

namespace {

// Transfers still running on their threads. At exit the process waits a little for them, so that
// none is inside libcurl or OpenSSL while their own exit handlers tear them down. Never destroyed.
struct LiveTransfers {
  std::mutex mutex;
  std::condition_variable none_left;
  int count = 0;
};
LiveTransfers& live_transfers() {
  static auto* live = new LiveTransfers();
  return *live;
}

// Gives up after three seconds, so a stuck transfer can delay the exit but not block it.
void wait_for_live_transfers() {
  auto& live = live_transfers();
  std::unique_lock lock(live.mutex);
  live.none_left.wait_for(lock, std::chrono::seconds(3), [&] { return live.count == 0; });
}

}  // namespace

// Later calls do nothing, so send() can call it each time; a call at start-up makes the set-up
// happen before other threads exist.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Registered after the TLS library's own exit handler, so it runs before it.
    std::atexit(wait_for_live_transfers);
  });
}

// Joins the kind's phrase and the URL part. A kind without a phrase of its own leaves the phrase
// empty, proxy_status matters for kHttpProxy only, and an empty url drops the URL part. Control
// characters in the URL are escaped, so that they cannot break up the message.
Error http_error(ErrorKind kind, std::string_view url, int proxy_status) {
  std::string_view phrase;
  switch (kind) {
    case ErrorKind::kHttpBuilder: phrase = texts::kBuilderError; break;
    case ErrorKind::kHttpSend: phrase = texts::kSendError; break;
    case ErrorKind::kHttpRedirect: phrase = texts::kRedirectError; break;
    case ErrorKind::kHttpBody: phrase = texts::kBodyError; break;
    case ErrorKind::kHttpDecode: phrase = texts::kDecodeError; break;
    default: break;
  }
  std::string out(phrase);
  if (kind == ErrorKind::kHttpProxy) {
    out = texts::kProxyRefusedOpen;
    out += status_text(proxy_status);
    out += texts::kProxyRefusedClose;
  }
  if (!url.empty()) {
    out += texts::kForUrlOpen;
    out += escape_control_characters(url);
    out += texts::kForUrlClose;
  }
  return Error{kind, std::move(out)};
}

bool has_https_scheme(std::string_view url) { return url.starts_with("https://"); }

// What the transfer thread and the awaiting coroutine share. The wait queue's mutex guards every
// field below it; the coroutine parks on the queue, the thread parks on `taken`.
struct ResponseStream::Shared {
  std::shared_ptr<detail::WaitQueue> queue = std::make_shared<detail::WaitQueue>();
  std::condition_variable taken;

  std::optional<ResponseHead> head;
  std::optional<std::string> chunk;  // handed out, not yet taken
  bool finished = false;             // the body ended
  std::optional<Error> error;
  // Written under the mutex, but atomic because on_progress reads it without.
  std::atomic<bool> abandoned{false};

  // Wakes the parked coroutine, if any. Called with `lock` held; releases it.
  void wake(std::unique_lock<std::mutex>& lock) {
    // The waiters are moved out and completed after the unlock, so that no completion is called
    // with the mutex held.
    std::deque<std::shared_ptr<detail::WaitQueue::Completion>> waiters;
    waiters.swap(queue->waiters);
    lock.unlock();
    for (auto& waiter : waiters) (*waiter)({});
  }

  void fail(Error e) {
    std::unique_lock lock(queue->mutex);
    if (!error && !finished) error = std::move(e);
    wake(lock);
  }

  // Tells the transfer to stop at its next callback; it then fails or ends on its own.
  void abandon() {
    {
      // Setting the flag under the mutex keeps the notification from falling between on_body's
      // check of its condition and its wait.
      std::lock_guard lock(queue->mutex);
      abandoned = true;
    }
    taken.notify_all();
  }
};

namespace {

using Shared = ResponseStream::Shared;

bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool has_https_scheme_any_case(std::string_view url) {
  return url.size() >= 8 && equals_ascii_ci(url.substr(0, 8), "https://");
}

// Accepts plain digits only: "1024" gives 1024, while "-1", "10 bytes" and a number beyond 64 bits
// give no length.
std::optional<std::uint64_t> parse_length(std::string_view value) {
  value = trim(value);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return n;
}

// One transfer, on its own thread: the request and every redirect of it on one easy handle.
class Transfer {
 public:
  Transfer(std::shared_ptr<Shared> shared, Request request, Transport transport, Limits limits)
      : shared_(std::move(shared)),
        request_(std::move(request)),
        transport_(std::move(transport)),
        limits_(limits) {}

  // Performs hop after hop until a final response has been delivered or something fails. Once the
  // handle exists, each way out frees it through cleanup(). Errors name the URL first asked for,
  // not the hop that failed; body errors name none.
  void run() {
    // One deadline for all hops: with a limit of 30 s and 12 s spent on the first hop, the second
    // gets 18 s.
    const auto deadline = std::chrono::steady_clock::now() + limits_.total_timeout;
    easy_ = curl_easy_init();
    if (!easy_) return shared_->fail(http_error(ErrorKind::kHttpBuilder, request_.url));
    if (!configure()) return finish_with_cleanup(http_error(ErrorKind::kHttpBuilder, request_.url));

    int redirects = 0;
    std::string current = request_.url;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Must be caught here, because libcurl reads a timeout of 0 as no timeout.
      if (left.count() <= 0) return finish_with_cleanup(http_error(ErrorKind::kHttpSend, request_.url));
      curl_easy_setopt(easy_, CURLOPT_URL, current.c_str());
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      // Left over from the last hop, the flag would make on_body discard the final body.
      redirecting_ = false;
      const CURLcode rc = curl_easy_perform(easy_);

      // Once the head is out, send() may have returned, so a failure now belongs to the body and
      // reaches the reader through next_chunk().
      if (head_published_) {
        if (rc != CURLE_OK) return finish_with_cleanup(http_error(ErrorKind::kHttpBody));
        std::unique_lock lock(shared_->queue->mutex);
        shared_->finished = true;
        shared_->wake(lock);
        return cleanup();
      }
      if (rc != CURLE_OK) {
        // The proxy's answer to the tunnel request never reaches the header callback; a refusal
        // shows here, as the failed transfer's CONNECT status.
        long proxy_status = 0;
        curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
        // 0 means no proxy answered a CONNECT. A 407 becomes kHttpProxy with that status; after a
        // 200 the tunnel stood, so the failure is classified like any other.
        if (proxy_status != 0 && (proxy_status < 200 || proxy_status > 299)) {
          return finish_with_cleanup(http_error(ErrorKind::kHttpProxy, request_.url, static_cast<int>(proxy_status)));
        }
        return finish_with_cleanup(http_error(classify(rc, redirects > 0), request_.url));
      }
      if (!redirecting_) return finish_with_cleanup(http_error(ErrorKind::kHttpSend, request_.url));

      // A redirect this client follows: only to https, only so many.
      char* next = nullptr;
      curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next);
      // The count goes up only for an acceptable target. With max_redirects 5 the fifth redirect
      // makes 5 > 5 false and is followed; the sixth fails.
      if (!next || !has_https_scheme_any_case(next) || ++redirects > limits_.max_redirects) {
        return finish_with_cleanup(http_error(ErrorKind::kHttpRedirect, request_.url));
      }
      // Copied, because the string behind next belongs to the handle, which the next hop uses
      // again.
      current = next;
    }
  }

 private:
  // A malformed or unsupported URL is the caller's mistake on the first hop but the server's after
  // a redirect, hence the two kinds.
  static ErrorKind classify(CURLcode rc, bool after_redirect) {
    switch (rc) {
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        return after_redirect ? ErrorKind::kHttpRedirect : ErrorKind::kHttpBuilder;
      case CURLE_BAD_FUNCTION_ARGUMENT:
      case CURLE_NOT_BUILT_IN:
        return ErrorKind::kHttpBuilder;
      case CURLE_TOO_MANY_REDIRECTS:
        return ErrorKind::kHttpRedirect;
      default:
        return ErrorKind::kHttpSend;
    }
  }

  bool configure() {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK; };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);  // followed here, so every hop is checked
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Only this file's certificates count then: clearing CAPATH removes the default directory.
    if (transport_.ca_file) {
      ca_file_ = transport_.ca_file->string();
      set(CURLOPT_CAINFO, ca_file_.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // libcurl keeps the pointer to a list rather than a copy, so both lists are members and live
    // until cleanup().
    for (const auto& line : transport_.connect_to) connect_to_ = curl_slist_append(connect_to_, line.c_str());
    if (connect_to_) set(CURLOPT_CONNECT_TO, connect_to_);
    if (transport_.ignore_proxy_environment) set(CURLOPT_NOPROXY, "*");
    // The proxy's own response head (to CONNECT) is not the server's: only the server's reaches
    // on_header, so its status is the one answered.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    bool accept_given = false;
    for (const auto& header : request_.headers) {
      const std::string line = header.name + ": " + header.value;
      headers_ = curl_slist_append(headers_, line.c_str());
      if (!headers_) return false;
      accept_given = accept_given || equals_ascii_ci(header.name, "accept");
    }
    // libcurl would add "Accept: */*" of its own; "Accept:" without a value removes it.
    if (!accept_given && !(headers_ = curl_slist_append(headers_, "Accept:"))) return false;
    if (headers_) set(CURLOPT_HTTPHEADER, headers_);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
    return ok;
  }

  // libcurl passes one complete header line a call; a return value other than the length aborts
  // the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    // A status line opens a new response, after an interim one or on the next hop, so what the
    // last head left behind is cleared.
    if (line.starts_with("HTTP/")) {
      self.location_seen_ = false;
      self.chunked_ = false;
      self.content_length_.reset();
      return length;
    }
    if (line == "\r\n" || line == "\n") return self.end_of_head() ? length : 0;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    // An empty Location counts as none; the redirect status is then handed out as a final
    // response.
    if (equals_ascii_ci(name, "location")) self.location_seen_ = !value.empty();
    if (equals_ascii_ci(name, "content-length")) self.content_length_ = parse_length(value);
    if (equals_ascii_ci(name, "transfer-encoding") && contains_ascii_ci(value, "chunked")) self.chunked_ = true;
    return length;
  }

  // The head of one response is complete. A redirect is followed after its (ignored) body; any
  // other final status is handed to the coroutine before the first body byte.
  bool end_of_head() {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return true;  // an interim response; the real head follows
    if (is_followed_redirect(code) && location_seen_) {
      redirecting_ = true;
      return true;
    }
    char* url = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    ResponseHead head;
    head.status = static_cast<int>(code);
    // A chunked body overrides Content-Length, so no length is reported for it.
    if (!chunked_) head.content_length = content_length_;
    head.url = url ? url : request_.url;
    std::unique_lock lock(shared_->queue->mutex);
    if (shared_->abandoned) return false;
    shared_->head = std::move(head);
    head_published_ = true;
    shared_->wake(lock);
    return true;
  }

  // Hands one piece to the coroutine and blocks until it is taken. Returning 0 for a non-empty
  // piece makes libcurl abort with a write error.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    const std::size_t length = size * count;
    if (self.redirecting_ || length == 0) return length;
    if (!self.head_published_) return 0;
    auto& shared = *self.shared_;
    std::unique_lock lock(shared.queue->mutex);
    if (shared.abandoned) return 0;
    shared.chunk.emplace(data, length);
    shared.wake(lock);
    // wake() released the mutex, so the chunk may be gone already; the wait's condition then holds
    // at once.
    lock.lock();
    shared.taken.wait(lock, [&] { return !shared.chunk || shared.abandoned; });
    return shared.abandoned ? 0 : length;
  }

  // libcurl calls this even while no data arrives, so a transfer waiting for a silent server can
  // be abandoned too. Non-zero aborts it.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self_ptr)->shared_->abandoned ? 1 : 0;
  }

  void finish_with_cleanup(Error error) {
    shared_->fail(std::move(error));
    cleanup();
  }

  void cleanup() {
    // The handle goes first, since it still refers to the two lists.
    if (easy_) curl_easy_cleanup(easy_);
    easy_ = nullptr;
    curl_slist_free_all(headers_);
    curl_slist_free_all(connect_to_);
    headers_ = connect_to_ = nullptr;
  }

  std::shared_ptr<Shared> shared_;
  Request request_;
  Transport transport_;
  Limits limits_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  std::string ca_file_;
  bool head_published_ = false;
  bool redirecting_ = false;
  bool location_seen_ = false;
  bool chunked_ = false;
  std::optional<std::uint64_t> content_length_;
};

// Abandons the transfer when the coroutine that waits for it goes away without a stream.
struct AbandonGuard {
  std::shared_ptr<Shared> shared;
  ~AbandonGuard() {
    if (shared) shared->abandon();
  }
};

// The transfer threads of one execution context, as a service of that context. The context's
// destruction shuts its services down before its scheduler: every transfer still running is
// abandoned and its thread joined while the executor it wakes still exists. Threads that have
// ended are joined when the next transfer starts.
class TransferThreads : public asio::execution_context::service {
 public:
  using key_type = TransferThreads;
  static inline asio::execution_context::id id;

  explicit TransferThreads(asio::execution_context& context) : asio::execution_context::service(context) {}
  ~TransferThreads() override { shutdown(); }

  // Runs `body` on a new thread. False when the context is shutting down or no thread can be made.
  template <class Body>
  bool start(std::shared_ptr<Shared> shared, Body body) {
    std::list<Entry> ended;
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (it->ended->load()) ended.splice(ended.end(), entries_, it);
      it = next;
    }
    // Brief: setting the flag is the last thing such a thread does.
    for (auto& entry : ended) entry.thread.join();
    auto ended_flag = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([body = std::move(body), ended_flag]() mutable {
        body();
        ended_flag->store(true);
      });
      entries_.push_back({std::move(thread), std::move(shared), std::move(ended_flag)});
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  void shutdown() override {
    std::list<Entry> running;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      running.swap(entries_);
    }
    // All are told to stop before the first join, so their endings overlap rather than add up. A
    // thread blocked in on_body wakes through abandon().
    for (auto& entry : running) entry.shared->abandon();
    for (auto& entry : running) entry.thread.join();
  }

  std::mutex mutex_;
  std::list<Entry> entries_;
  bool stopped_ = false;
};

template <class Ready>
asio::awaitable<void> park_until(const std::shared_ptr<Shared>& shared, Ready ready) {
  co_await detail::async_park(shared->queue, ready, asio::use_awaitable);
}

}  // namespace

ResponseStream::ResponseStream(std::shared_ptr<Shared> shared, ResponseHead head)
    : shared_(std::move(shared)), head_(std::move(head)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept {
  if (this != &other) {
    abandon();
    shared_ = std::move(other.shared_);
    head_ = std::move(other.head_);
  }
  return *this;
}
ResponseStream::~ResponseStream() { abandon(); }

void ResponseStream::abandon() {
  // Moving the pointer out leaves the stream empty, so a second call, or one on a moved-from
  // stream, does nothing.
  if (auto shared = std::move(shared_)) shared->abandon();
}

// Takes the waiting chunk and lets the transfer thread continue. An empty optional means the end
// of the body, and also comes from a stream already abandoned or moved from.
asio::awaitable<Result<std::optional<std::string>>> ResponseStream::next_chunk() {
  if (!shared_) co_return std::optional<std::string>();
  // Keeps the state alive across the suspension, even if the stream lets go of it.
  auto shared = shared_;
  for (;;) {
    {
      std::unique_lock lock(shared->queue->mutex);
      if (shared->chunk) {
        std::string chunk = std::move(*shared->chunk);
        shared->chunk.reset();
        lock.unlock();
        shared->taken.notify_all();
        co_return std::optional<std::string>(std::move(chunk));
      }
      if (shared->error) co_return fail(*shared->error);
      if (shared->finished) co_return std::optional<std::string>();
    }
    co_await park_until(shared, [&] { return shared->chunk || shared->error || shared->finished; });
  }
}

asio::awaitable<Result<std::string>> ResponseStream::read_all(std::size_t max_bytes) {
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return fail(std::move(chunk).error());
    if (!*chunk) co_return body;
    // Compared as a remainder, which cannot wrap since body never exceeds max_bytes. With a limit
    // of 100 and 60 read, 40 more bytes pass, while 41 abandon the transfer and fail.
    if ((*chunk)->size() > max_bytes - body.size()) {
      abandon();
      co_return fail(http_error(ErrorKind::kHttpDecode));
    }
    body += **chunk;
  }
}

Result<HttpsClient> HttpsClient::build(Transport transport, Limits limits) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return fail(http_error(ErrorKind::kHttpBuilder));
  return HttpsClient(std::move(transport), limits);
}

asio::awaitable<Result<ResponseStream>> HttpsClient::send(Request request) const {
  global_init();
  auto shared = std::make_shared<Shared>();
  // request is moved into the thread, but a failed start still has to name the URL.
  const std::string url = request.url;
  auto& live = live_transfers();
  {
    std::lock_guard lock(live.mutex);
    // Counted before the thread exists, so that the exit handler cannot miss a transfer that is
    // just starting.
    ++live.count;
  }
  const auto executor = co_await asio::this_coro::executor;
  auto& threads = asio::use_service<TransferThreads>(asio::query(executor, asio::execution::context));
  const bool started =
      threads.start(shared, [shared, request = std::move(request), transport = transport_, limits = limits_, &live]() mutable {
        Transfer(shared, std::move(request), std::move(transport), limits).run();
        // Reached after the Transfer is destroyed, so the count covers its libcurl clean-up.
        std::lock_guard lock(live.mutex);
        if (--live.count == 0) live.none_left.notify_all();
      });
  if (!started) {
    std::lock_guard lock(live.mutex);
    --live.count;
    co_return fail(http_error(ErrorKind::kHttpBuilder, url));
  }
  AbandonGuard guard{shared};
  for (;;) {
    {
      std::lock_guard lock(shared->queue->mutex);
      // Looked at before the error: if the transfer has already failed after its head, the caller
      // still gets the stream and meets the error in next_chunk().
      if (shared->head) {
        ResponseHead head = *shared->head;
        guard.shared.reset();
        co_return ResponseStream(shared, std::move(head));
      }
      if (shared->error) co_return fail(*shared->error);
    }
    co_await park_until(shared, [&] { return shared->head.has_value() || shared->error.has_value(); });
  }
}

// A repeated CA file flag replaces the earlier one, while connect-to entries add up. Other
// arguments are skipped, and without either flag there is no override.
std::optional<Transport> transport_from_test_flags(const std::vector<std::string_view>& args) {
  Transport transport;
  bool given = false;
  for (const auto arg : args) {
    if (arg.starts_with(kCaFileFlag)) {
      transport.ca_file = std::filesystem::path(arg.substr(kCaFileFlag.size()));
      given = true;
    } else if (arg.starts_with(kConnectToFlag)) {
      transport.connect_to.emplace_back(arg.substr(kConnectToFlag.size()));
      given = true;
    }
  }
  if (!given) return std::nullopt;
  // Connections given a fixed target must not go through a proxy from the environment; a CA file
  // alone leaves proxies as they are.
  transport.ignore_proxy_environment = !transport.connect_to.empty();
  return transport;
}

}  // namespace collector::net
