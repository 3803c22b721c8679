// The replies to Ostrane: the JSON `AssertionResult` for a completed login and for a failure.
// The process entry installs these two as the SSO code's `AssertionHandler` and `ErrorHandler`.
//
// The record is compact JSON with its three members in the order "attributes", "state", "error",
// the attribute members sorted by the bytes of their names, no newline at the end; it goes out
// with status 200 and "Content-Type: application/json" for success and failure alike, so Ostrane
// tells them apart by "error".
//
// Stateless; safe from any number of request threads.
#pragma once

#include <string>

#include "http/types.h"
#include "sp/sp.h"
#include "util/error.h"

namespace ostrane::entry {

// The success record: each attribute with one value as a string, with several as an array, with
// none as null; "state" is `state`; "error" is empty. The request is not used.
void handleAssertion(http::ResponseWriter& w, const http::Request& req,
                     const sp::AttributeMap& attributes, const std::string& state);

// The failure record: "attributes" null, "state" empty, "error" the text of `err`.
void handleError(http::ResponseWriter& w, const http::Request& req, const util::Error& err);

}  // namespace ostrane::entry
