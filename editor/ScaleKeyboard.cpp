#include "ScaleKeyboard.h"

#include "MelodrosselungProcessor.h"

ScaleKeyboard::ScaleKeyboard (MelodrosselungProcessor& processorToShow)
    : processor (processorToShow)
{
}
