// Set-up helpers shared by the benchmark programs.
#pragma once

#include <cstdlib>
#include <iostream>
#include <utility>

#include "util/error.h"

namespace ostrane::bench {

// The value of `r`. A failure ends the program: no figure would mean anything, and the smoke run
// under ctest must fail when the work fails, which a skipped benchmark does not.
template <class T>
T orDie(ostrane::util::Result<T> r, const char* what) {
  if (!r) {
    std::cerr << what << ": " << r.error().text() << "\n";
    std::exit(1);
  }
  return std::move(*r);
}

inline void orDie(const ostrane::util::Status& s, const char* what) {
  if (!s) {
    std::cerr << what << ": " << s.error().text() << "\n";
    std::exit(1);
  }
}

}  // namespace ostrane::bench
