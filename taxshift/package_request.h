// The request a host hands to RequestConvert:
//
//   <any root>
//     <Package>
//       <TargetName>...</TargetName>   first one per package; the last package
//                                      that has one gives the target name
//       <JYM>...</JYM>                 read, no effect
//       <Files><File>full path</File>...</Files>   required
//     </Package>...
//   </any root>
//
// Element names match exactly (letter case counts); other elements are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taxshift {

struct PackageRequest {
  std::string targetName;
  std::vector<std::string> files;  // of all packages, in document order
};

// requestUtf8 is the request already converted from the caller's code page.
// Nothing when the text is not well-formed XML or a Package has no Files.
std::optional<PackageRequest> ParsePackage(std::string_view requestUtf8);

}  // namespace taxshift
