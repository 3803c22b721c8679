// Fixture files for tests and benchmarks.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace ostrane::util::testing {

// The whole content of the file at `path`, read as bytes; empty when it cannot be read.
inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The lines of a PEM text between its marker lines, joined: a certificate's Base64 body.
inline std::string pemBody(const std::string& pem) {
  std::istringstream in(pem);
  std::string body;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("-----")) {
      body += line;
    }
  }
  return body;
}

}  // namespace ostrane::util::testing
