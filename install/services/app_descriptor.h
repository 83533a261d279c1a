// The product descriptors ("*.app") after decryption: an XML document whose
// document element has the children PRODUCTCODE and VERSION.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace install {

enum class AppXmlResult { kCodeAndVersion, kVersionOnly };

// Reads PRODUCTCODE and VERSION of a decrypted descriptor. With
// kCodeAndVersion the result is "<code>=<version>", with kVersionOnly the
// version alone. fileName only names the file in the log. 0 or -1.
int ParaserAppXmlFiles(std::string_view fileName, std::string_view xmlText, std::string& result,
                       AppXmlResult form = AppXmlResult::kCodeAndVersion);

// The trimmed text of the named child element of the document element (empty
// when the child is missing); nullopt when the text is not an XML document.
// Outside documents: no network, no entity expansion.
std::optional<std::string> ReadDocumentChildText(std::string_view xmlText, std::string_view childName);

// A descriptor document for the authoring tools (UTF-8, escaped values).
std::string BuildAppDescriptorXml(std::string_view productCode, std::string_view version);

}  // namespace install
