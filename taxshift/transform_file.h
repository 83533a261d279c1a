// The XSL transformation of one data file. A StylesheetCache lives for one
// RequestConvert call, so a request of many files of one form parses its
// stylesheet once; nothing survives the call.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <libxslt/security.h>

#include "taxshift/xml_support.h"

namespace taxshift {

// Safe to share between threads: a stylesheet is compiled once, under a
// lock, and only read afterwards (each transformation has its own context).
class StylesheetCache {
 public:
  StylesheetCache();
  ~StylesheetCache();
  StylesheetCache(const StylesheetCache&) = delete;
  StylesheetCache& operator=(const StylesheetCache&) = delete;

  // The compiled stylesheet of a Windows path; null when it cannot be read or
  // compiled (remembered, so a broken stylesheet is not parsed per file).
  xsltStylesheet* Get(const std::string& windowsPath);
  // Forbids stylesheets to write files, create folders or use the network.
  xsltSecurityPrefs* securityPrefs() const { return security_; }

 private:
  std::mutex lock_;
  std::map<std::string, XsltStylesheetPtr> styles_;
  xsltSecurityPrefs* security_;
};

// Transforms the loaded data document with the stylesheet at stylesheetPath
// (a Windows path). Gives the converted content: an XML document whose
// declaration says GBK, encoded so. Nothing when the stylesheet does not
// exist, does not compile, fails while running or yields no XML document.
std::optional<std::string> TransformFile(xmlDoc* data, const std::string& stylesheetPath,
                                         StylesheetCache& stylesheets);

}  // namespace taxshift
