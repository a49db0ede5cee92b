// Console colours and fonts.
#include "views/console_palette.h"

#include <QFontDatabase>

namespace quillmark::app::palette {

// Translates the console's colour values into Qt colours, with a fixed shade for each named kind,
// and builds the fixed-width font that the console's widgets share.
QColor toQColor(ConsoleColor color) {
    switch (color.kind) {
        case ConsoleColor::Kind::white: return QColor::fromRgb(255, 255, 255);
        case ConsoleColor::Kind::red: return QColor::fromRgb(255, 69, 58);
        case ConsoleColor::Kind::green: return QColor::fromRgb(48, 209, 88);
        case ConsoleColor::Kind::yellow: return QColor::fromRgb(255, 214, 10);
        case ConsoleColor::Kind::gray: return QColor::fromRgb(142, 142, 147);
        // Explicit colours leave the switch and use their own components, given as fractions where
        // 1.0 is full intensity.
        case ConsoleColor::Kind::rgb: break;
    }
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue));
}

QFont consoleFont(bool bold) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Steers Qt to another monospaced family if the system's one cannot be matched.
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(11);
    font.setBold(bold);
    return font;
}

}  // namespace quillmark::app::palette
