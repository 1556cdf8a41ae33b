#include "OutputMeter.h"

#include "Palette.h"

#include <cmath>

OutputMeter::OutputMeter (const std::atomic<float>& outputLevel)
    : levelSource (&outputLevel)
{
    updatePicture();
    startTimer (timerIntervalMs);
}

OutputMeter::~OutputMeter()
{
    stopTimer();
}

float OutputMeter::levelToY (float gain, juce::Rectangle<float> area)
{
    // NaN fails the comparison and lands on the floor with silence.
    const auto dB = gain > 0.0f ? juce::jmax (20.0f * std::log10 (gain), -60.0f) : -60.0f;
    const auto d = juce::jlimit (-60.0f, 6.0f, dB);
    return area.getY() + area.getHeight() - ((d + 60.0f) / 66.0f) * area.getHeight();
}

void OutputMeter::timerCallback()
{
    auto in = levelSource->load (std::memory_order_relaxed);

    // A level that is not a number, or infinite, would stick: nothing is ever above it and 0.85 or
    // 0.92 times infinity stays infinite. Such a reading counts as silence.
    if (! std::isfinite (in))
        in = 0.0f;

    // A reading equal to the shown level holds it, so that a steady level shows steadily.
    if (in >= level)
        level = in;
    else
        level *= releaseFactor;

    if (in >= peak)
    {
        peak = in;
        peakHoldTicks = peakHoldLength;
    }
    else
    {
        // Stops at -1: the counter only has to stay below zero until the next peak.
        peakHoldTicks = juce::jmax (peakHoldTicks - 1, -1);

        if (peakHoldTicks < 0)
            peak *= peakFallFactor;
    }

    updatePicture();
}

void OutputMeter::resized()
{
    updatePicture();
}

bool OutputMeter::Picture::operator== (const Picture& other) const noexcept
{
    return levelY == other.levelY && peakY == other.peakY && peakOver == other.peakOver && width == other.width
           && height == other.height;
}

void OutputMeter::updatePicture()
{
    // Below -60 dB both sit on the bottom edge, so a level that keeps falling there changes nothing.
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) getWidth(), (float) getHeight());
    shown.show (*this, { levelToY (level, area), levelToY (peak, area), peak > 1.0f, getWidth(), getHeight() });
}

void OutputMeter::paint (juce::Graphics& g)
{
    const auto& picture = shown.get();
    const auto w = (float) picture.width;
    const auto h = (float) picture.height;
    const juce::Rectangle<float> area (0.0f, 0.0f, w, h);
    const auto y = [area] (float gain) { return levelToY (gain, area); };
    const auto bottom = juce::jmax (h - 6.0f, 0.0f) + 3.0f;
    const auto barWidth = juce::jmax (w - 6.0f, 0.0f);

    g.setColour (Palette::deepBackground);
    g.fillRoundedRectangle (area, 4.0f);

    juce::ColourGradient gradient (Palette::accentBlue, 0.0f, bottom, Palette::red, 0.0f, y (1.4f), false);
    gradient.addColour (0.7, Palette::warmYellow);

    const auto barTop = juce::jmin (picture.levelY, bottom);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (3.0f, barTop, barWidth, juce::jmax (bottom - barTop, 0.0f), 2.0f);

    g.setColour (picture.peakOver ? Palette::red : Palette::white);
    g.fillRect (3.0f, picture.peakY - 1.0f, barWidth, 2.0f);

    g.setColour (Palette::steelBlue);
    g.fillRect (0.0f, y (1.0f), w, 1.0f);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 4.0f, 1.0f);
}
