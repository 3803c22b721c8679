// The process entry: set-up, the command line, the reply hooks, the shared-secret gate in front of
// the SSO code on its six routes, and the listener on a Unix socket or a TCP port.
//
// Serving ends only with an error (status 1) or when the process is killed.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "cmd/cmd.h"
#include "gate.h"
#include "http/client.h"
#include "http/router.h"
#include "http/server.h"
#include "replies.h"
#include "sp/config.h"
#include "sp/id_cache.h"
#include "sp/sp.h"
#include "util/error.h"
#include "util/log.h"
#include "xml/xml.h"

namespace {

using namespace ostrane;

// Descriptors 0 to 2 closed by whoever started us would be handed to the listener or to client
// connections, and log lines would then go into a socket; keep them taken by /dev/null instead.
void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
}

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

[[noreturn]] void exitWithErr(std::string_view message, const util::Error& err) {
  std::cout.flush();
  std::string text = "\n";
  text += message;
  text += ": ";
  text += err.text();
  text += "\n";
  util::writeAll(STDERR_FILENO, text);
  // At once: connection threads and the cache cleaner are still running, so no destructors.
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  holdStandardDescriptors();

  // Library set-up that must happen before any thread exists, then the request-ID cache, whose
  // cleaner is the first thread.
  xml::initLibrary();
  http::initClient();
  sp::IDs();

  // A write to a closed pipe, socket or standard stream then fails for the writer alone. Set
  // before the command line, so that help or usage written to a closed pipe still ends with 0.
  std::signal(SIGPIPE, SIG_IGN);

  if (cmd::run(argc, argv) != cmd::Outcome::kConfigured) {
    // The cache cleaner is running: end without destructors, as exitWithErr does.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
  }

  sp::AssertionHandler = entry::handleAssertion;
  sp::ErrorHandler = entry::handleError;

  const std::string secret = getEnv("KV_SERVER_SAML_SECRET");
  if (secret.empty()) {
    util::writeAll(STDOUT_FILENO, "Warning: SAML secret is not defined\n");
  }
  http::Handler spApp = entry::Gate(secret, sp::HandleSSO);

  const sp::SPConfig& spConfig = sp::DefaultConfig.SP;
  http::Router router;
  for (const std::string& pattern :
       {spConfig.GetInitiationURL(), spConfig.GetInitiationURL() + "/", spConfig.GetACSURL(),
        spConfig.GetACSURL() + "/", spConfig.GetMetadataURL(), spConfig.GetMetadataURL() + "/"}) {
    // The command line refuses an empty base path, the one value that cannot be registered.
    if (auto s = router.handle(pattern, spApp); !s) {
      exitWithErr("Problem registering route", s.error());
    }
  }
  http::Handler app = [&router](http::ResponseWriter& w, const http::Request& r) {
    router.serve(w, r);
  };

  const std::string socketPath = getEnv("KV_SERVER_SAML_SOCKET_PATH");
  if (!socketPath.empty() && sp::Port == 0) {
    auto listener = http::Listener::listenUnix(socketPath);
    if (!listener) {
      exitWithErr("can't open unix socket", listener.error());
    }
    exitWithErr("Problem starting HTTP listener", http::serve(*listener, app));
  }

  const int64_t port = sp::Port != 0 ? sp::Port : 8000;
  util::writeAll(STDOUT_FILENO, "Now listening on port " + std::to_string(port) + " ...\n");
  auto listener = http::Listener::listenTcp(port);
  if (!listener) {
    exitWithErr("Problem starting HTTP listener", listener.error());
  }
  exitWithErr("Problem starting HTTP listener", http::serve(*listener, app));
}
