#include "OutputMeter.h"

OutputMeter::OutputMeter (const std::atomic<float>& outputLevel)
    : levelSource (&outputLevel)
{
}
