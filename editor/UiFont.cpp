/*
 * Chooses the editor's font. When the system lists "Segoe UI", the font is made from that family;
 * otherwise it comes from one of three embedded faces, chosen by style. The faces are loaded once
 * into a singleton that JUCE deletes at shutdown.
 */
#include "UiFont.h"

#include <BinaryData.h>

namespace
{
    const juce::String familyName { "Segoe UI" };

    // The embedded faces, created once and released when JUCE shuts down.
    class FallbackFaces : private juce::DeletedAtShutdown
    {
    public:
        FallbackFaces()
            : regular (load (BinaryData::OpenSansRegular_ttf, BinaryData::OpenSansRegular_ttfSize)),
              bold (load (BinaryData::OpenSansBold_ttf, BinaryData::OpenSansBold_ttfSize)),
              italic (load (BinaryData::OpenSansItalic_ttf, BinaryData::OpenSansItalic_ttfSize))
        {
        }

        // Clears the singleton pointer, so a later getInstance creates a new object instead of
        // returning a deleted one.
        ~FallbackFaces() override { clearSingletonInstance(); }

        // Bold takes precedence over italic: bold plus italic returns the bold face.
        juce::Typeface::Ptr forStyle (int styleFlags) const
        {
            if ((styleFlags & juce::Font::bold) != 0)
                return bold;
            if ((styleFlags & juce::Font::italic) != 0)
                return italic;
            return regular;
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (FallbackFaces)

    private:
        static juce::Typeface::Ptr load (const char* data, int size)
        {
            return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
        }

        juce::Typeface::Ptr regular, bold, italic;
    };

    JUCE_IMPLEMENT_SINGLETON (FallbackFaces)
}

bool isSegoeUiInstalled()
{
    // The typeface list is scanned once, on the first call; a family installed later is not seen.
    static const bool installed = juce::Font::findAllTypefaceNames().contains (familyName);
    return installed;
}

juce::Font uiFont (float height, int styleFlags)
{
    if (isSegoeUiInstalled())
        return juce::Font (familyName, height, styleFlags);

    // withHeight keeps the embedded face and changes only the size.
    return juce::Font (FallbackFaces::getInstance()->forStyle (styleFlags)).withHeight (height);
}
