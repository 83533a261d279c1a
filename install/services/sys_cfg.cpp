#include "install/services/sys_cfg.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace install {

TSysPro::TSysPro(IParamSubject* subject) : TPropBase(subject, kSection) {}

TSysCfgParamHelper::TSysCfgParamHelper() : sysPro_(this) {}

// The record is a member: the changed "Setup" section is written back while it
// still exists.
TSysCfgParamHelper::~TSysCfgParamHelper() { SaveOnce(); }

std::string ComputeInstallId(std::string_view mainPid, std::string_view innerVersion, std::string_view areaCode) {
  std::string text = std::string(mainPid) + "_" + std::string(innerVersion) + "_" + std::string(areaCode);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr)) return {};
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace install
