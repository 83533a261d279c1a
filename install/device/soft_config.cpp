/*
 * Reads device product descriptors in one of two forms, chosen by whether the raw bytes contain
 * the text "softconfig": JSON with a "softconfig" object, or XML deciphered with the device
 * passphrase. SoftwareNameOf extracts only the software name. ParseAppSoftConfig fills a
 * TAppSoftCfgInfo field by field, expanding path placeholders through ExpandSoftPath from the
 * fields already filled. It then reads the application version via ReadAppDescriptorVersion from
 * the expanded application file path.
 */
#include "install/device/soft_config.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "install/device/device_xml.h"
#include "install/services/app_descriptor.h"
#include "install/services/des_file_crypt.h"
#include "install/services/log.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace install {

namespace {

// JSON descriptors are written in UTF-8 or in the machine's code page.
std::string AsUtf8(const std::string& bytes) {
  // Bytes that are valid UTF-8 pass through unchanged; anything else is converted from the ANSI
  // code page before parsing.
  return platform::IsValidUtf8(bytes) ? bytes : platform::AnsiToUtf8(bytes);
}

std::string JsonString(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  // A missing key and a non-string value both read as "".
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<nlohmann::json> SoftConfigObject(const std::string& bytes) {
  // Parsing with exceptions off marks bad input as discarded instead of throwing; a document that
  // is not an object, or that lacks an object "softconfig", gives nullopt.
  auto json = nlohmann::json::parse(AsUtf8(bytes), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto it = json.find("softconfig");
  if (it == json.end() || !it->is_object()) return std::nullopt;
  return *it;
}

}  // namespace

std::string ExpandSoftPath(std::string_view value, const TAppSoftCfgInfo& cfg) {
  // The value is upper-cased before substitution, so placeholders match in any case while the
  // inserted paths keep their own case: "%apploAd%\soft" with AppLoad "C:\App" becomes
  // "C:\App\SOFT".
  std::string v = platform::UpperCase(value);
  v = platform::ReplaceAll(v, "%SOFTPATH%", cfg.SoftPath);
  v = platform::ReplaceAll(v, "%YWXTPATH%", cfg.YwxtPath);
  v = platform::ReplaceAll(v, "%APPLOAD%", cfg.AppLoad);
  return v;
}

std::string ReadAppDescriptorVersion(std::string_view appFile) {
  std::string text, error, version;
  const std::string file(appFile);
  // A nonzero return from either call means failure; both log and yield "".
  if (DecryptConfigFile(file, text, error) != 0) {
    WriteLog("解析文件[" + file + "]失败：" + error);
    return {};
  }
  if (ParaserAppXmlFiles(file, text, version, AppXmlResult::kVersionOnly) != 0) {
    WriteLogFmt("解析文件出错，请检查[%s],err:%s", file, "VERSION");
    return {};
  }
  return version;
}

std::string SoftwareNameOf(std::string_view descriptorFile) {
  auto bytes = platform::ReadFileToString(descriptorFile);
  if (!bytes) return {};
  // Any occurrence of "softconfig" in the raw bytes selects JSON, even when the JSON then fails to
  // parse, which gives "".
  if (platform::FindText(*bytes, "softconfig") != std::string::npos) {
    auto obj = SoftConfigObject(*bytes);
    return obj ? JsonString(*obj, "SoftWareName") : std::string();
  }
  std::string text, error;
  if (DecryptDeviceFile(descriptorFile, text, error) != 0) return {};
  auto doc = devicexml::Parse(text, error);
  if (!doc) return {};
  return devicexml::Attribute(devicexml::FirstChild(xmlDocGetRootElement(doc.get()), "SoftWare"), "Name");
}

bool ParseAppSoftConfig(std::string_view descriptorFile, std::string_view appFile, TAppSoftCfgInfo& cfg,
                        std::string& errorText) {
  errorText.clear();
  const std::string file(descriptorFile);
  // A missing descriptor, or an empty path, succeeds and leaves cfg as it was.
  if (file.empty() || !platform::FileExists(file)) return true;
  auto bytes = platform::ReadFileToString(file);
  if (!bytes) {
    errorText = "读取[" + file + "]文件时出现异常：" + GetLastErrorText(platform::GetLastError());
    return false;
  }
  // The fields are read in this order because each may refer to the ones
  // before it.
  if (platform::FindText(*bytes, "softconfig") != std::string::npos) {
    // Malformed JSON reads as an empty object, so every field becomes empty and the call still
    // succeeds.
    const auto obj = SoftConfigObject(*bytes).value_or(nlohmann::json::object());
    // SoftPath expands against the caller's values; the later YwxtPath and the application file
    // path can then use the SoftPath just set.
    cfg.SoftPath = ExpandSoftPath(JsonString(obj, "SoftPath"), cfg);
    cfg.SoftExeFile = ExpandSoftPath(JsonString(obj, "SoftExeFile"), cfg);
    cfg.YwxtPath = ExpandSoftPath(JsonString(obj, "YwxtPath"), cfg);
    // RKXYwxtPath substitutes only its own placeholder, from the base that the caller set.
    cfg.RKXYwxtPath =
        platform::ReplaceAll(platform::UpperCase(JsonString(obj, "RKXYwxtPath")), "%RKXYWXTPATH%", cfg.RKXYwxtPathBase);
    cfg.SoftMC = JsonString(obj, "SoftMC");
    cfg.AppVersion = ReadAppDescriptorVersion(ExpandSoftPath(appFile, cfg));
    cfg.RevertFileName = JsonString(obj, "RevertFileName");
    return true;
  }
  std::string text, error;
  if (DecryptDeviceFile(file, text, error) != 0) {
    errorText = "解密文件[" + file + "]失败:" + error;
    return false;
  }
  // A file that deciphers to nothing but whitespace is an error here, unlike a missing file.
  if (platform::Trim(text).empty()) {
    errorText = "解密文件[" + file + "]内容为空。";
    return false;
  }
  auto doc = devicexml::Parse(text, error);
  if (!doc) {
    errorText = "读取[" + file + "]文件时出现异常：" + error;
    return false;
  }
  try {
    xmlNode* soft = devicexml::FirstChild(xmlDocGetRootElement(doc.get()), "SoftWare");
    auto child = [&](const char* name) { return devicexml::Text(devicexml::FirstChild(soft, name)); };
    cfg.SoftPath = ExpandSoftPath(child("SoftPath"), cfg);
    cfg.SoftExeFile = ExpandSoftPath(child("SoftExeFile"), cfg);
    cfg.YwxtPath = ExpandSoftPath(child("YwxtPath"), cfg);
    cfg.RKXYwxtPath =
        platform::ReplaceAll(platform::UpperCase(child("RKXYwxtPath")), "%RKXYWXTPATH%", cfg.RKXYwxtPathBase);
    cfg.SoftMC = child("SoftMC");
    cfg.AppVersion = ReadAppDescriptorVersion(ExpandSoftPath(appFile, cfg));
    // The revert file name is the text of an element named "voblsoft30.zip" inside SoftEgis.
    cfg.RevertFileName = devicexml::Text(devicexml::FirstChild(devicexml::FirstChild(soft, "SoftEgis"), "voblsoft30.zip"));
  } catch (const std::exception& e) {
    errorText = "解析[" + file + "]文件时出现异常：" + e.what();
    return false;
  }
  return true;
}

}  // namespace install
