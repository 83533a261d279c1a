// How hosts call the plug-in's one export: the standard Windows calling
// convention (stdcall; on 64-bit Windows and on Linux the one convention
// there is), three 32-bit arguments on 32-bit Windows, and a one-byte
// Boolean answer. The plug-in and its test host both take it from here.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define NV_PLUGIN_CALL __stdcall
#else
#define NV_PLUGIN_CALL
#endif

namespace taxshift {

using RequestConvertFn = bool(NV_PLUGIN_CALL*)(const char* request, char* reply, int32_t reserved);

static_assert(sizeof(bool) == 1, "the export answers with a one-byte Boolean");

}  // namespace taxshift
