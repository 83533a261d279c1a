/*
 * Turns the host's request XML into a PackageRequest by walking the root's children once, with
 * FirstChildNamed picking each package's first TargetName and Files element; file texts from every
 * package go into one list, so entries keep request order across packages.
 */
#include "taxshift/package_request.h"

#include "taxshift/xml_support.h"

namespace taxshift {
namespace {

const xmlNode* FirstChildNamed(const xmlNode* parent, const char* name) {
  for (const xmlNode* child = parent->children; child; child = child->next) {
    if (HasName(child, name)) return child;
  }
  return nullptr;
}

}  // namespace

std::optional<PackageRequest> ParsePackage(std::string_view requestUtf8) {
  XmlDocPtr doc = ParseXmlUtf8Text(requestUtf8);
  if (!doc) return std::nullopt;

  PackageRequest request;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  for (const xmlNode* package = root->children; package; package = package->next) {
    if (!HasName(package, "Package")) continue;
    if (const xmlNode* target = FirstChildNamed(package, "TargetName")) request.targetName = NodeText(target);
    // The "JYM" check code travels with the package but changes nothing here.
    const xmlNode* files = FirstChildNamed(package, "Files");
    // Returning here drops the files already gathered from earlier packages, so one package
    // without Files rejects the whole request.
    if (!files) return std::nullopt;
    for (const xmlNode* file = files->children; file; file = file->next) {
      if (HasName(file, "File")) request.files.push_back(NodeText(file));
    }
  }
  return request;
}

}  // namespace taxshift
