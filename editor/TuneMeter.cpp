#include "TuneMeter.h"

#include "MelodrosselungProcessor.h"

TuneMeter::TuneMeter (MelodrosselungProcessor& processorToShow)
    : processor (processorToShow)
{
}
