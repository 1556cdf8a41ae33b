#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour the editor draws with. Translucent variants are made where they are used, with
// withAlpha on one of these, so that the set of hues stays in one place.
namespace Palette
{
    inline const juce::Colour deepBackground   { 0xff061430 };
    inline const juce::Colour darkNavy         { 0xff0a2147 };
    inline const juce::Colour navyBlue         { 0xff12386e };
    inline const juce::Colour mutedNavy        { 0xff1a3560 };
    inline const juce::Colour slateBlue        { 0xff1d3b66 };
    inline const juce::Colour steelBlue        { 0xff2f5f9e };
    inline const juce::Colour mediumBlue       { 0xff2f7fc4 };
    inline const juce::Colour accentBlue       { 0xff2aa7ff };
    inline const juce::Colour lightBlue        { 0xff8fd0ff };
    inline const juce::Colour paleBlue         { 0xffcfe3ff };
    inline const juce::Colour greyBlue         { 0xffa9bbd6 };
    inline const juce::Colour warmYellow       { 0xffffcf3f };
    inline const juce::Colour orange           { 0xffff7a2a };
    inline const juce::Colour red              { 0xffff4a3a };
    inline const juce::Colour lightRed         { 0xffff5a4a };
    inline const juce::Colour white            { 0xffffffff };
    inline const juce::Colour buttonWash       { 0x14ffffff };
    inline const juce::Colour transparent      { 0x00000000 };

    // The alpha byte of the panel body: the background gradient stays visible through it.
    inline constexpr juce::uint8 panelBodyAlpha = 0x8c;
}
