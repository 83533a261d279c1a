// The one colour scheme of the installer's windows: a white body, a blue
// brand gradient for headers and primary buttons, quiet greys for text and
// borders. Pages and controls take their colours from here so that a skin
// without pictures still looks like one product.
#pragma once

#include <QColor>

namespace controls::colors {

inline const QColor kBrandTop{11, 111, 209};      // header gradient, start
inline const QColor kBrandBottom{25, 167, 232};   // header gradient, end
inline const QColor kPrimary{0, 120, 212};        // primary buttons
inline const QColor kPrimaryHover{24, 142, 232};
inline const QColor kPrimaryDown{0, 94, 170};
inline const QColor kDisabled{196, 203, 212};
inline const QColor kSecondaryFill{242, 245, 249};
inline const QColor kSecondaryHover{230, 238, 248};
inline const QColor kSecondaryDown{214, 226, 242};
inline const QColor kBorder{221, 227, 235};
inline const QColor kWindowBorder{142, 142, 142};  // the message box's frame
inline const QColor kText{51, 51, 51};
inline const QColor kTextSecondary{128, 134, 142};
inline const QColor kTextOnBrand{255, 255, 255};
// The keyboard focus: a dark brand ring, with a white line inside it where
// it lies on a brand-blue face, so that it shows on white and on blue alike.
inline const QColor kFocusRing{0, 60, 120};
inline const QColor kShadow{0, 0, 0};
inline const QColor kSuccess{18, 160, 94};

}  // namespace controls::colors
