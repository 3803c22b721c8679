#include "sp/error.h"

#include <string>

#include "sp/config.h"
#include "sp/sp.h"
#include "util/log.h"

namespace ostrane::sp {

std::string_view routePath(const http::Request& req) {
  std::string_view path = req.url.path;
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  return path;
}

void handleError(http::ResponseWriter& w, const http::Request& req, std::string_view action,
                 const util::Error& err) {
  // The SAML layer wraps every refused check in one generic error; its cause says which check.
  util::Error specific = err.isInvalidResponse() ? err.cause() : err;
  if (specific.isBadStatus()) {
    specific = util::Error::plain("bad status returned: " + specific.statusValue());
  }

  std::string line = "SAML handling error trying to ";
  line.append(action);
  line.append(": ");
  line.append(specific.text());
  util::standardLogger().print(line);

  // The metadata is fetched by an administrator's browser or tool, not by Ostrane, so it gets a
  // plain HTTP error instead of the JSON record.
  if (routePath(req) == DefaultConfig.SP.GetMetadataURL()) {
    http::replyText(w, 500, "Unable to obtain metadata");
    return;
  }
  ErrorHandler(w, req, specific);
}

}  // namespace ostrane::sp
