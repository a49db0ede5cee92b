// How console colours and the console's fonts look on screen.
#pragma once

#include <QColor>
#include <QFont>

#include "models/console_color.h"

namespace quillmark::app::palette {

inline const QColor windowBackground = QColor::fromRgb(29, 29, 33);
inline const QColor inputBackground = QColor::fromRgb(40, 40, 44);

// The named colours take the shades of a dark system palette; explicit colours are exact sRGB.
QColor toQColor(ConsoleColor color);

// The monospaced body font, regular or bold.
QFont consoleFont(bool bold = false);

}  // namespace quillmark::app::palette
