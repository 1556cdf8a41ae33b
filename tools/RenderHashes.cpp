// Renders a sung phrase through processBlock under several settings, rates and layouts and prints
// one 64-bit hash of the output samples per render. Two builds of the engine that print the same
// lines produce bit-identical output. Usage: MelodrosselungRenderHashes [> hashes.txt]
#include "MelodrosselungProcessor.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
    // A phrase as a singer gives it: onsets and releases, a gap, a legato glide, a note with vibrato
    // and a little breath noise, slightly off pitch throughout so that the correction has work to do.
    std::vector<float> sungPhrase (double sampleRate)
    {
        // Start and length are in seconds, pitch is a MIDI note number that may be fractional (as
        // 64.3 is), and detune and vibrato depth are in cents.
        struct Note { double start, length, midiNote, detuneCents, vibratoCents; fixtures::Vowel vowel; };
        const Note notes[] = {
            { 0.10, 0.45, 57.0,  30.0,  0.0, fixtures::Vowel::a },
            { 0.55, 0.40, 59.0, -35.0,  0.0, fixtures::Vowel::e },   // legato: starts as the one before ends
            { 1.15, 0.70, 62.0,  20.0, 45.0, fixtures::Vowel::o },   // after a gap, with vibrato
            { 1.85, 0.50, 64.3,   0.0, 10.0, fixtures::Vowel::i },
        };

        // The buffer lasts 2.6 s, and the last note ends at 2.35 s, so there is a tail of
        // breath-only signal after it. At 44.1 kHz the buffer is 114660 samples.
        const int total = (int) (2.6 * sampleRate);
        std::vector<float> phrase ((size_t) total, 0.0f);

        for (const auto& note : notes)
        {
            const auto length = (int) (note.length * sampleRate);
            const auto start = (int) (note.start * sampleRate);
            // The contour gives pitch at time t after the note's onset. It starts 60 cents below
            // the detuned target and rises linearly to it over 60 ms, with a 5.5 Hz vibrato added.
            // For example, at t = 0.03 the glide is 0.5, so the first note sits at 30 - 30 = 0
            // cents, exactly on note 57.
            const auto contour = [note] (double t)
            {
                const auto glide = std::min (t / 0.06, 1.0);   // a short scoop into the note
                const auto cents = note.detuneCents - 60.0 * (1.0 - glide)
                                   + note.vibratoCents * std::sin (2.0 * M_PI * 5.5 * t);
                return fixtures::frequencyOf (note.midiNote + cents / 100.0);
            };
            const auto voice = fixtures::vowel (sampleRate, contour, length, note.vowel, 0.4f);
            // A linear 20 ms fade-in and 40 ms fade-out shape each note's edges; where both apply,
            // std::min keeps the smaller gain.
            const auto attack = (int) (0.02 * sampleRate), release = (int) (0.04 * sampleRate);

            // The total bound clips any note that would run past the buffer. Notes are summed into
            // the phrase, so an overlap mixes the voices rather than overwriting one with the
            // other.
            for (int i = 0; i < length && start + i < total; ++i)
            {
                auto envelope = 1.0f;
                if (i < attack)
                    envelope = (float) i / (float) attack;
                if (length - i < release)
                    envelope = std::min (envelope, (float) (length - i) / (float) release);
                phrase[(size_t) (start + i)] += envelope * voice[(size_t) i];
            }
        }

        // The breath noise is added across the whole buffer, including the gaps, with a fixed seed
        // argument.
        const auto breath = fixtures::noise (total, 0.01f, 1234);
        for (size_t i = 0; i < phrase.size(); ++i)
            phrase[i] += breath[i];

        return phrase;
    }

    // The hash takes each float's raw bit pattern, low byte first, channel after channel. Channel
    // order, sample order and sign bits such as -0.0 versus 0.0 all change the result.
    std::uint64_t hashOf (const harness::Channels& channels)
    {
        std::uint64_t hash = 1469598103934665603ull;   // FNV-1a

        for (const auto& channel : channels)
            for (auto sample : channel)
            {
                std::uint32_t bits;
                // memcpy reads the float's bits without breaking aliasing rules.
                std::memcpy (&bits, &sample, sizeof bits);
                for (int shift = 0; shift < 32; shift += 8)
                {
                    // FNV-1a folds in one byte, then multiplies by the 64-bit FNV prime.
                    hash ^= (bits >> shift) & 0xffu;
                    hash *= 1099511628211ull;
                }
            }

        return hash;
    }

    struct Setting { const char* id; float value; };

    struct Configuration
    {
        const char* name;
        std::vector<Setting> settings;
        bool melodyNotes;   // sends MIDI notes and a pitch bend
    };
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // An empty settings list leaves every parameter at its default.
    const Configuration configurations[] = {
        { "defaults", {}, false },
        { "hard-tune", { { "retune", 0.0f }, { "key", 2.0f }, { "scale", 1.0f } }, false },
        { "natural", { { "retune", 60.0f }, { "humanize", 40.0f }, { "flex", 30.0f }, { "nuance", 70.0f },
                       { "amount", 80.0f }, { "vibdepth", 30.0f }, { "vibrate", 6.0f }, { "transpose", -2.0f },
                       { "formant", 1.5f }, { "mix", 80.0f }, { "output", -3.0f }, { "rm4", 1.0f } }, false },
        { "melody", { { "midi", 2.0f }, { "retune", 10.0f } }, true },
        { "chord", { { "midi", 1.0f }, { "voice", 2.0f }, { "tracking", 40.0f } }, true },
    };

    // This prints 3 rates × 2 layouts × 5 configurations = 30 lines, in a fixed order.
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto phrase = sungPhrase (sampleRate);

        for (const int numChannels : { 1, 2 })
            for (const auto& configuration : configurations)
            {
                // A fresh processor per render stops state or settings from one configuration
                // leaking into the next.
                MelodrosselungProcessor processor;
                for (const auto& setting : configuration.settings)
                    harness::setParameter (processor, setting.id, setting.value);

                // The block size stays at 441 samples at every rate, so only at 44.1 kHz does a
                // block span exactly 10 ms.
                const int blockSize = 441;
                harness::prepare (processor, sampleRate, numChannels, blockSize);

                harness::MidiSource midi;
                if (configuration.melodyNotes)
                    midi = [sampleRate] (juce::MidiBuffer& buffer, int blockStart, int blockLength)
                    {
                        struct Event { double seconds; juce::MidiMessage message; };
                        // The events cover overlapping notes on channels 1 and 2, two simultaneous
                        // note-ons, a pitch bend above the wheel's centre of 8192, and an
                        // all-notes-off followed by a new note.
                        const Event events[] = {
                            { 0.10, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) },
                            { 0.55, juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100) },
                            { 0.56, juce::MidiMessage::noteOff (1, 57) },
                            { 0.95, juce::MidiMessage::noteOff (2, 60) },
                            { 1.15, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90) },
                            { 1.15, juce::MidiMessage::noteOn (1, 66, (juce::uint8) 90) },
                            { 1.50, juce::MidiMessage::pitchWheel (1, 12000) },
                            { 1.85, juce::MidiMessage::allNotesOff (1) },
                            { 1.86, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
                        };

                        for (const auto& event : events)
                        {
                            const auto position = (int) (event.seconds * sampleRate) - blockStart;
                            if (position >= 0 && position < blockLength)
                                buffer.addEvent (event.message, position);
                        }
                    };

                const auto output = harness::render (processor, phrase, numChannels, blockSize, midi);
                // The rate, the equal-width layout label, the name padded to 9 columns and a
                // 16-digit hex hash keep lines aligned, so two runs can be compared with a plain
                // text diff.
                std::printf ("%6.0f Hz %s %-9s %016llx\n", sampleRate, numChannels == 1 ? "mono  " : "stereo",
                             configuration.name, (unsigned long long) hashOf (output));
            }
    }

    return 0;
}
