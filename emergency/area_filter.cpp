/*
 * Decides from a machine's region code whether an update manifest's enable and except lists apply
 * to it. GetAreaCode reads the code, and the other two test it against TCodeList entries.
 */
#include "emergency/area_filter.h"

#include "emergency/debug_log.h"
#include "emergency/ini_lib.h"
#include "platform/files.h"
#include "platform/text.h"

namespace emergency {
namespace {

// Region 4403 keeps its own update channel: the nation-wide "0000" and its
// province's "44"/"4400" never reach it.
constexpr const char* kSeparateArea = "4403";

// A code such as "4401" matches the entries "4401", "44" or "4400".
bool MatchesProvince(const std::string& code, const TCodeList& list) {
  std::string province = code.substr(0, 2);
  return list.Contains(code) || list.Contains(province) || list.Contains(province + "00");
}

}  // namespace

bool GetAreaCode(std::string& code) {
  code.clear();
  std::string common = CommonDir();
  platform::ForceDirectories(common);
  std::string ini = common + "NVCommon.ini";
  if (!platform::FileExists(ini)) return false;
  std::string authority = platform::Trim(ReadIniString(ini, "QYXX", "SWJGDM", ""));
  // For example, "1440300" gives "4403". Shorter authority codes fall back to [Common] Areacode.
  if (authority.size() >= 6) {
    code = authority.substr(1, 4);
  } else {
    code = platform::Trim(ReadIniString(ini, "Common", "Areacode", ""));
  }
  return !code.empty();
}

bool AreaEnabled(const std::string& code, const TCodeList& enable) {
  if (code.empty()) return true;
  // "4403" skips the "0000" and province checks, so only its own entry enables it.
  if (code == kSeparateArea) return enable.Contains(kSeparateArea);
  return enable.Contains("0000") || MatchesProvince(code, enable);
}

bool AreaExcepted(const std::string& code, const TCodeList& except) {
  if (code.empty()) return false;
  if (code == kSeparateArea) return except.Contains(kSeparateArea);
  return MatchesProvince(code, except);
}

}  // namespace emergency
