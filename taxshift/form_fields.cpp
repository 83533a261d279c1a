#include "taxshift/form_fields.h"

#include <libxml/tree.h>

#include "taxshift/param_text.h"

namespace taxshift {
namespace {

struct FieldRule {
  const char* attribute;  // the "name" attribute in the converted file
  const char* key;        // the key in the parameter text
};

// The enterprise-level flag is kept under a key of its own with "_SZSDS".
constexpr FieldRule kForm10418Fields[] = {
    {"HZ_QYLB_DM", "10418.WSXXS.[HZ_QYLB_DM]"},
    {"KDQSSZYQY_BZ", "10418.WSXXS.[KDQSSZYQY_BZ_SZSDS]"},
    {"CYQYJB", "10418.WSXXS.[CYQYJB]"},
    {"YJFS_DM", "10418.WSXXS.[YJFS_DM]"},
};

}  // namespace

void FillForm10418Fields(xmlDoc* doc, std::string_view paramText) {
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root) return;
  for (xmlNode* child = root->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    xmlChar* name = xmlGetProp(child, BAD_CAST "name");
    if (!name) continue;
    for (const FieldRule& rule : kForm10418Fields) {
      if (xmlStrcmp(name, BAD_CAST rule.attribute) != 0) continue;
      std::string value = ParamValue(paramText, rule.key);
      xmlSetProp(child, BAD_CAST "value", BAD_CAST value.c_str());
      break;
    }
    xmlFree(name);
  }
}

}  // namespace taxshift
