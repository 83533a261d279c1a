#include "taxshift/transform_file.h"

#include <libxml/parserInternals.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>

#include "platform/files.h"
#include "platform/paths.h"

namespace taxshift {
namespace {

// Text that a stylesheet wrote with disable-output-escaping goes out as it
// is and may break the document; only then is the serialized result checked.
bool HasUnescapedText(const xmlNode* node) {
  while (node) {
    if (node->type == XML_TEXT_NODE && node->name == xmlStringTextNoenc) return true;
    if (node->children && node->type == XML_ELEMENT_NODE && HasUnescapedText(node->children)) return true;
    node = node->next;
  }
  return false;
}

}  // namespace

StylesheetCache::StylesheetCache() : security_(xsltNewSecurityPrefs()) {
  if (!security_) return;
  for (xsltSecurityOption option :
       {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_READ_NETWORK,
        XSLT_SECPREF_WRITE_NETWORK}) {
    xsltSetSecurityPrefs(security_, option, xsltSecurityForbid);
  }
}

StylesheetCache::~StylesheetCache() {
  styles_.clear();
  if (security_) xsltFreeSecurityPrefs(security_);
}

xsltStylesheet* StylesheetCache::Get(const std::string& windowsPath) {
  std::lock_guard<std::mutex> guard(lock_);
  if (auto found = styles_.find(windowsPath); found != styles_.end()) return found->second.get();
  XsltStylesheetPtr& slot = styles_[windowsPath];

  std::optional<std::string> bytes = platform::ReadFileToString(windowsPath);
  if (!bytes) return nullptr;
  // The host path as base URL lets xsl:import and document() find their
  // neighbours; they are loaded through the safe loader.
  std::string base = platform::HostPathOrEmpty(windowsPath).string();
  XmlDocPtr doc = ParseXmlFileBytes(*bytes, base.empty() ? nullptr : base.c_str(), XML_PARSE_NOCDATA);
  if (!doc) return nullptr;
  xsltStylesheet* style = xsltParseStylesheetDoc(doc.get());
  if (!style) return nullptr;  // the document stays ours on failure
  doc.release();              // and becomes the stylesheet's on success
  slot.reset(style);
  return style;
}

std::optional<std::string> TransformFile(xmlDoc* data, const std::string& stylesheetPath,
                                         StylesheetCache& stylesheets) {
  if (!platform::FileExists(stylesheetPath)) return std::nullopt;
  xsltStylesheet* style = stylesheets.Get(stylesheetPath);
  if (!style || !stylesheets.securityPrefs()) return std::nullopt;

  xsltTransformContextPtr ctxt = xsltNewTransformContext(style, data);
  if (!ctxt) return std::nullopt;
  if (xsltSetCtxtSecurityPrefs(stylesheets.securityPrefs(), ctxt) != 0) {
    xsltFreeTransformContext(ctxt);
    return std::nullopt;
  }
  XmlDocPtr result(xsltApplyStylesheetUser(style, data, nullptr, nullptr, nullptr, ctxt));
  bool failed = ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
  xsltFreeTransformContext(ctxt);
  if (failed || !result || result->type != XML_DOCUMENT_NODE || !xmlDocGetRootElement(result.get())) {
    return std::nullopt;
  }

  std::optional<std::string> converted = SerializeGbk(result.get());
  // The converted content must read back as an XML document.
  if (!converted || (HasUnescapedText(result->children) && !ParseXmlFileBytes(*converted))) return std::nullopt;
  return converted;
}

}  // namespace taxshift
