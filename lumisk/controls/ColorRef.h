#pragma once
// Colours of the system are COLORREF values, 0x00BBGGRR: red is the LOW byte. Converting by
// hand each time invites swapped channels, so every conversion goes through these two.
#include <QColor>

#include <cstdint>

namespace lumisk::controls {

using ColorRef = uint32_t;

inline constexpr ColorRef RGBRef(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}

QColor toQColor(ColorRef ref);
ColorRef fromQColor(const QColor& color);

// Colours the controls share.
inline constexpr ColorRef kLinkGreen = RGBRef(106, 166, 48);     // 0x30A66A
inline constexpr ColorRef kLinkBlue = 0xFF0000;                  // RGB 0, 0, 255
inline constexpr ColorRef kWindowGround = RGBRef(247, 252, 249);  // main window, flat buttons
inline constexpr ColorRef kWhite = 0xFFFFFF;
inline constexpr ColorRef kMagenta = RGBRef(255, 0, 255);

}  // namespace lumisk::controls
