// Addresses the updater is handed (the manifest's package address, the
// settings' manifest address): split, joined, masked for the log, and made
// into a connection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "emergency/http_request.h"
#include "emergency/http_url.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url = fuzz::AsText(data, size);
  const std::string masked = emergency::MaskUrlPassword(url);

  emergency::TUrlComponents parts;
  if (!emergency::SplitUrl(url, parts)) return 0;
  emergency::JoinOrigin(parts);
  // The log never shows a password.
  if (!parts.Password.empty()) {
    emergency::TUrlComponents maskedParts;
    fuzz::Check(emergency::SplitUrl(masked, maskedParts), "a masked address does not split", masked);
    fuzz::Check(maskedParts.Password == "***", "a masked address still shows its password", masked);
    fuzz::Check(maskedParts.HostName == parts.HostName, "masking changes the host", masked);
  }

  emergency::THttpSettings settings;
  emergency::THttpConnection connection;
  std::string error;
  if (emergency::CreateInternetConnect(settings, url, connection, error)) {
    fuzz::Check(connection.requestPath.starts_with('/'), "a request path does not start at the root",
                connection.requestPath);
  } else {
    fuzz::Check(!error.empty(), "a refused address has no reason");
  }
  return 0;
}
