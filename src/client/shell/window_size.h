// The main window's fixed size in logical pixels, which screens size their parts by.
#pragma once

#include <QSize>

namespace norva::window {

inline constexpr int width = 850;
inline constexpr int height = 550;
inline constexpr QSize size{width, height};
// As fractions are taken of them: W and H.
inline constexpr qreal W = width;
inline constexpr qreal H = height;

} // namespace norva::window
