// The files of one request, converted as if one after the other, with the
// work spread over the machine's cores: reading, parsing and transforming run
// on worker threads ahead of time, while the calling thread writes each
// converted file in request order. The first file that fails, in request
// order, ends the call before any later file is written, so what lies on disk
// afterwards is what converting one file after another leaves. Reading ahead
// of the writes changes no answer: the only files a request's writes touch
// are named "<version>Toxml.xml", which never carries a form code, so such a
// file in a request fails whether it is read before or after it is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "taxshift/convert_file.h"

namespace taxshift {

// The reply's entries, one per file in order; nothing when a file fails.
// workers 0 chooses by the machine (one per core).
std::optional<std::vector<std::string>> ConvertInOrder(ConvertSession& session, const std::vector<std::string>& files,
                                                       unsigned workers = 0);

}  // namespace taxshift
