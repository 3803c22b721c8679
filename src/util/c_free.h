// CFree: a deleter that calls a C library's free function, for std::unique_ptr owners of C handles.
//
//   using XmlDoc = std::unique_ptr<xmlDoc, util::CFree<xmlFreeDoc>>;
//
// Stateless; safe everywhere.
#pragma once

namespace ostrane::util {

template <auto Free>
struct CFree {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) {
      Free(p);
    }
  }
};

}  // namespace ostrane::util
