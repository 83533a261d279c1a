// The system's message texts that follow the client's error texts ending in a
// colon: Windows error codes of the host layer (files) and of the Internet
// functions, whose codes libcurl's results are mapped to.
#pragma once

#include <cstdint>
#include <string>

namespace emergency {

// Internet error codes used by the client.
enum TInternetError : uint32_t {
  kInternetTimeout = 12002,
  kInternetInternalError = 12004,
  kInternetInvalidUrl = 12005,
  kInternetUnrecognizedScheme = 12006,
  kInternetNameNotResolved = 12007,
  kInternetOperationCancelled = 12017,
  kInternetCannotConnect = 12029,
  kInternetConnectionAborted = 12030,
  kInternetConnectionReset = 12031,
  kInternetInvalidCa = 12045,
  kInternetInvalidServerResponse = 12152,
  kInternetRedirectFailed = 12156,
  kInternetSecurityChannelError = 12157,
};

// Message text of a Windows or Internet error code ("拒绝访问。").
std::string SysErrorMessage(uint32_t code);

// Internet error code for a libcurl result code.
uint32_t CurlResultToInternetError(int curlCode);

}  // namespace emergency
