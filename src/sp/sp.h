// The SSO code's entry: `HandleSSO`, the one request handler behind every route, and the two
// hooks through which it answers Ostrane.
//
// `AssertionHandler` receives the attributes of an accepted assertion and the state that was
// remembered for its login; `ErrorHandler` receives every failure outside the metadata route.
// The process entry sets both before serving starts; they must not be empty while serving.
//
// Threads: `HandleSSO` runs for several requests at once; the hooks are only read once serving
// has started, so they may be called concurrently and must keep no unguarded state.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/types.h"
#include "util/error.h"

namespace ostrane::sp {

// Attribute name to its values, in document order, plus the "NameID" entry.
using AttributeMap = std::map<std::string, std::vector<std::string>>;

using AssertionHandlerFunc =
    std::function<void(http::ResponseWriter&, const http::Request&, const AttributeMap& attributes,
                       const std::string& state)>;
using ErrorHandlerFunc =
    std::function<void(http::ResponseWriter&, const http::Request&, const util::Error& err)>;

// Both write the complete reply to the writer.
extern AssertionHandlerFunc AssertionHandler;
extern ErrorHandlerFunc ErrorHandler;

// Handles one request that passed the shared-secret gate: answers it through an operation, the
// error path, or a 404 or 405 reply.
void HandleSSO(http::ResponseWriter& w, const http::Request& req);

}  // namespace ostrane::sp
