// Form 10418 version 001 carries four fields that older versions did not
// store; the converted file gets them from the sub-application's parameter
// text "hdwsxx".
#pragma once

#include <string>
#include <string_view>

#include "taxshift/xml_support.h"

namespace taxshift {

// Sets the "value" attribute of each child of the root whose "name" attribute
// is one of the four fields, from the parameter text (UTF-8).
void FillForm10418Fields(xmlDoc* doc, std::string_view paramText);

}  // namespace taxshift
