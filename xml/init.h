// libxml2's one set-up per process, before any document is read or written:
// its own globals, and the suite's code pages by the names its files and
// callers give them ("GBK", "gb2312", "CP936" and the machine's ANSI code
// page). On Linux libxml2 takes those from iconv; the Windows build of
// libxml2 has no iconv and converts through the system's own tables.
#pragma once

namespace nvxml {

void InitLibxml();

}  // namespace nvxml
