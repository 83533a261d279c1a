// Installed fonts, asked of fontconfig: a family is installed when some font
// file declares it among its family names (fonts carry names in several
// languages, "WenQuanYi Micro Hei" and "文泉驿微米黑" for the same file).
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>

#include "platform/text.h"

namespace platform {

namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

}  // namespace

bool IsFontFamilyInstalled(std::string_view family) {
  if (family.empty() || !FcInit()) return false;
  const std::string name(family);
  // fontconfig matches family names in its own way (ignoring blanks and case);
  // the answer is checked below with the run-time's rule, ASCII case only.
  std::unique_ptr<FcPattern, PatternDeleter> pattern(
      FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, reinterpret_cast<const FcChar8*>(name.c_str()),
                     static_cast<char*>(nullptr)));
  std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr)));
  if (!pattern || !objects) return false;
  std::unique_ptr<FcFontSet, FontSetDeleter> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!fonts) return false;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* found = nullptr;
    for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &found) == FcResultMatch; ++n) {
      if (SameText(reinterpret_cast<const char*>(found), name)) return true;
    }
  }
  return false;
}

}  // namespace platform
