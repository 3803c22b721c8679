#include "http/client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "http/url.h"
#include "util/c_free.h"

namespace ostrane::http {

namespace {

using Easy = std::unique_ptr<CURL, util::CFree<curl_easy_cleanup>>;

// Idle easy handles. Each keeps its own connection cache, so handing a finished handle to the next
// request reuses its connections; handles beyond kMaxIdle are dropped with their connections.
class EasyPool {
 public:
  Easy take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Easy e = std::move(idle_.back());
        idle_.pop_back();
        return e;
      }
    }
    return Easy(curl_easy_init());
  }

  // A handle the pool does not keep is cleaned up, after the lock is released.
  void give(Easy e) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(std::move(e));
    }
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex mu_;
  std::vector<Easy> idle_;  // guarded by mu_
};

EasyPool& pool() {
  static EasyPool* p = new EasyPool;  // never destroyed: request threads may outlive main
  return *p;
}

struct Transfer {
  CURL* easy = nullptr;
  size_t maxBodyBytes = 0;
  std::string body;
  bool notOk = false;  // a final status other than 200: the body was not read
  bool tooLarge = false;
};

// curl passes only the final response's body here (bodies of followed redirects are skipped), so
// the status known at the first byte is the final one.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t->notOk = true;
    return 0;  // ends the transfer: the body is not wanted
  }
  const size_t n = size * count;
  if (t->body.size() + n > t->maxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

std::once_flag initOnce;

void initLibrary() {
  std::call_once(initOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

const ClientOptions& defaultClientOptions() {
  static const ClientOptions options = [] {
    ClientOptions o;
    if (const char* ms = std::getenv("OSTRANE_SAML_TEST_METADATA_TIMEOUT_MS")) {
      char* end = nullptr;
      long long v = std::strtoll(ms, &end, 10);
      if (end != ms && *end == '\0' && v > 0) {
        o.timeout = std::chrono::milliseconds(v);
      }
    }
    return o;
  }();
  return options;
}

void initClient() {
  initLibrary();
  defaultClientOptions();
}

util::Result<ClientResponse> get(std::string_view urlText, const ClientOptions& options) {
  auto url = parseUrl(urlText);
  if (!url) {
    return std::unexpected(url.error());
  }
  const std::string target = url->toString();
  const std::string prefix = "Get \"" + target + "\": ";
  // curl would guess "http" for a reference without a scheme; such a URL is refused instead.
  if (url->scheme.empty()) {
    return util::fail(prefix + "unsupported protocol scheme \"\"");
  }

  initLibrary();
  Easy easy = pool().take();
  if (!easy) {
    return util::fail(prefix + "cannot create a curl handle");
  }
  CURL* e = easy.get();
  // Keeps the connection cache; clears every option of the previous request.
  curl_easy_reset(e);

  Transfer transfer;
  transfer.easy = e;
  transfer.maxBodyBytes = options.maxBodyBytes;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  // Time-outs in a threaded process must not use signals.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.maxRedirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  pool().give(std::move(easy));

  if (transfer.tooLarge) {
    return util::fail(prefix + "response body larger than " + std::to_string(options.maxBodyBytes) +
                      " bytes");
  }
  if (rc != CURLE_OK && !transfer.notOk) {
    return util::fail(prefix + (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
  }
  ClientResponse response;
  response.status = static_cast<int>(status);
  if (status == 200) {
    response.body = std::move(transfer.body);
  }
  return response;
}

}  // namespace ostrane::http
