#include "PitchDisplay.h"

#include "MelodrosselungProcessor.h"

PitchDisplay::PitchDisplay (MelodrosselungProcessor& processorToShow)
    : processor (processorToShow)
{
}
