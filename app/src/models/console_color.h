// The colour of one run of console text: one of five named colours, whose exact shade the view
// chooses, or an explicit sRGB colour. Also the explicit colours the console commands use.
#pragma once

namespace quillmark::app {

struct ConsoleColor {
    enum class Kind { white, red, green, yellow, gray, rgb };

    Kind kind = Kind::white;
    // sRGB components 0..1; meaningful only for Kind::rgb.
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;

    static constexpr ConsoleColor named(Kind kind) { return ConsoleColor{kind, 1.0, 1.0, 1.0}; }
    static constexpr ConsoleColor rgb(double r, double g, double b) { return ConsoleColor{Kind::rgb, r, g, b}; }

    friend constexpr bool operator==(const ConsoleColor& a, const ConsoleColor& b) {
        if (a.kind != b.kind) return false;
        if (a.kind != Kind::rgb) return true;
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
};

namespace colors {
inline constexpr ConsoleColor white = ConsoleColor::named(ConsoleColor::Kind::white);
inline constexpr ConsoleColor red = ConsoleColor::named(ConsoleColor::Kind::red);
inline constexpr ConsoleColor green = ConsoleColor::named(ConsoleColor::Kind::green);
inline constexpr ConsoleColor yellow = ConsoleColor::named(ConsoleColor::Kind::yellow);
inline constexpr ConsoleColor gray = ConsoleColor::named(ConsoleColor::Kind::gray);

inline constexpr ConsoleColor headingTeal = ConsoleColor::rgb(78.0 / 255.0, 201.0 / 255.0, 176.0 / 255.0);
inline constexpr ConsoleColor promptGray = ConsoleColor::rgb(0.5, 0.5, 0.5);
inline constexpr ConsoleColor echoYellow = ConsoleColor::rgb(0.9, 0.8, 0.2);
inline constexpr ConsoleColor warningAmber = ConsoleColor::rgb(1.0, 0.84, 0.0);
}  // namespace colors

}  // namespace quillmark::app
