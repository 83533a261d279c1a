// Documents that every reader of outside XML must refuse, each with the part
// of the reason it must give. Each wraps the root element and body of a
// document the reader would otherwise accept, so that a refusal can only come
// from the hostile part.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nvxml::testing {

struct HostileDocument {
  const char* what;
  std::string text;
  const char* reason;  // part of the refusal's text
};

// root: the root element's name; rootAttributes: its attributes (with a
// leading blank); body: what it holds.
inline std::vector<HostileDocument> HostileDocuments(std::string_view root, std::string_view rootAttributes,
                                                     std::string_view body) {
  const std::string r(root), a(rootAttributes), b(body);
  auto doc = [&](const std::string& doctype, const std::string& moreAttributes, const std::string& inside) {
    return "<?xml version=\"1.0\"?>" + doctype + "<" + r + a + moreAttributes + ">" + b + inside + "</" + r + ">";
  };
  // A few hundred bytes that expand a hundred thousand fold when expanded.
  std::string bomb = "<!DOCTYPE " + r + " [<!ENTITY a0 \"" + std::string(100, 'a') + "\">";
  for (int i = 1; i <= 5; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]>";
  return {
      {"entity bomb", doc(bomb, "", "&a5;"), "declares the entity"},
      {"external entity", doc("<!DOCTYPE " + r + " [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>", "", "&x;"),
       "declares the entity"},
      {"external parameter entity",
       doc("<!DOCTYPE " + r + " [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p.dtd\"> %p;]>", "", ""),
       "declares the entity"},
      {"external DTD", doc("<!DOCTYPE " + r + " SYSTEM \"http://127.0.0.1:9/x.dtd\">", "", ""), "external DTD"},
      {"XInclude",
       doc("", " xmlns:xi=\"http://www.w3.org/2001/XInclude\"",
           "<xi:include href=\"file:///etc/passwd\" parse=\"text\"/>"),
       "XInclude"},
  };
}

}  // namespace nvxml::testing
