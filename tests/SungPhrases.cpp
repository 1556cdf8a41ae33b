#include "SungPhrases.h"
#include "SignalFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fixtures
{
    namespace
    {
        constexpr double twoPi = 6.283185307179586;

        // One sung note: its pitch relative to the singer's base note, when it starts, how long it sounds,
        // whether it glides into the next one without a break, and its loudness.
        struct Note
        {
            double semitones, start, length;
            bool legatoToNext;
            double level;
        };

        // Three groups: a legato run up, a long note with vibrato that glides down, short detached notes
        // and a closing note with vibrato. Gaps between the groups hold only breath.
        constexpr Note phraseNotes[] = {
            { 0.0, 0.15, 0.35, true,  0.8 },
            { 2.0, 0.50, 0.35, true,  0.9 },
            { 4.0, 0.85, 0.40, false, 1.0 },
            { 7.0, 1.50, 0.90, true,  1.0 },
            { 4.0, 2.40, 0.30, false, 0.7 },
            { 5.0, 2.92, 0.14, false, 0.8 },
            { 4.0, 3.11, 0.14, false, 0.7 },
            { 0.0, 3.30, 0.55, false, 0.9 },
        };

        constexpr double phraseSeconds = 4.0;
        constexpr double attackSeconds = 0.04;
        constexpr double releaseSeconds = 0.08;
        constexpr double glideSeconds = 0.07;
        constexpr double vibratoRateHz = 5.5;
        constexpr double vibratoCents = 45.0;
        constexpr double vibratoOnsetSeconds = 0.25;   // a note must sound this long before vibrato sets in

        struct Voice
        {
            double baseNote;
            Vowel vowel;
            int voiceChoice;
            bool creaky = false;
        };

        Voice voiceOf (Singer singer)
        {
            switch (singer)
            {
                case Singer::bass:     return { 40.0, Vowel::o, 2 };   // E2, 82 Hz
                case Singer::baritone: return { 50.0, Vowel::a, 1 };   // D3, 147 Hz
                case Singer::alto:     return { 57.0, Vowel::e, 1 };   // A3, 220 Hz
                case Singer::soprano:  return { 69.0, Vowel::i, 0 };   // A4, 440 Hz
                case Singer::creakyBaritone: return { 52.0, Vowel::o, 1, true };   // E3, 165 Hz; subharmonic 82 Hz
            }
            return { 57.0, Vowel::a, 1 };
        }

        double noteEnd (const Note& note) { return note.start + note.length; }

        // Pitch in MIDI notes at time t: the sounding note, gliding into the next one over the last
        // glideSeconds of a legato note, with vibrato on long notes and a slow drift of a few cents.
        double pitchAt (double t, double baseNote)
        {
            const Note* current = &phraseNotes[0];
            for (const auto& note : phraseNotes)
                if (note.start <= t)
                    current = &note;

            double semitones = current->semitones;
            const auto index = (size_t) (current - phraseNotes);

            if (current->legatoToNext && index + 1 < std::size (phraseNotes))
            {
                const auto& next = phraseNotes[index + 1];
                const double glideStart = next.start - glideSeconds;

                if (t > glideStart)
                {
                    const double progress = std::min (1.0, (t - glideStart) / glideSeconds);
                    const double smooth = 0.5 - 0.5 * std::cos (M_PI * progress);
                    semitones += (next.semitones - current->semitones) * smooth;
                }
            }

            const double sounding = t - current->start;
            double vibrato = 0.0;

            if (current->length > 0.4 && sounding > vibratoOnsetSeconds)
            {
                const double depth = std::min (1.0, (sounding - vibratoOnsetSeconds) / 0.2) * vibratoCents / 100.0;
                vibrato = depth * std::sin (twoPi * vibratoRateHz * (sounding - vibratoOnsetSeconds));
            }

            const double drift = 0.06 * std::sin (twoPi * 0.7 * t) + 0.03 * std::sin (twoPi * 1.9 * t + 1.0);
            return baseNote + semitones + vibrato + drift;
        }

        // Loudness at time t: attack at each note's start unless the previous note glides into it, release
        // after its end unless it glides on.
        double levelAt (double t)
        {
            double level = 0.0;

            for (size_t i = 0; i < std::size (phraseNotes); ++i)
            {
                const auto& note = phraseNotes[i];
                const bool joinedBefore = i > 0 && phraseNotes[i - 1].legatoToNext;
                const double releaseStart = noteEnd (note);

                if (t < note.start || t > releaseStart + releaseSeconds)
                    continue;

                double gain = note.level;

                if (! joinedBefore)
                    gain *= std::min (1.0, (t - note.start) / attackSeconds);

                if (! note.legatoToNext && t > releaseStart)
                    gain *= 1.0 - (t - releaseStart) / releaseSeconds;

                level = std::max (level, gain);
            }

            return level;
        }

        constexpr double creakyOnsetSeconds = 0.3;
        constexpr double frySeconds = 0.35;
        constexpr double fryDropSemitones = 3.0;

        // How far every second glottal pulse is weakened at time t (0 = a clean voice): strong at the start
        // of each group of notes, fading over creakyOnsetSeconds, and rising again as the closing note
        // sinks into fry.
        double creakAt (double t)
        {
            double depth = 0.0;

            for (size_t i = 0; i < std::size (phraseNotes); ++i)
            {
                const bool groupStart = i == 0 || ! phraseNotes[i - 1].legatoToNext;
                const double sounding = t - phraseNotes[i].start;

                if (groupStart && sounding >= 0.0 && sounding < creakyOnsetSeconds)
                    depth = std::max (depth, 0.85 * (1.0 - sounding / creakyOnsetSeconds));
            }

            const auto& last = phraseNotes[std::size (phraseNotes) - 1];
            const double intoFry = t - (noteEnd (last) - frySeconds);

            if (intoFry > 0.0)
                depth = std::max (depth, 0.9 * std::min (1.0, intoFry / frySeconds));

            return depth;
        }

        // The closing note's pitch sinks as the voice goes into fry.
        double fryDropAt (double t)
        {
            const auto& last = phraseNotes[std::size (phraseNotes) - 1];
            const double intoFry = t - (noteEnd (last) - frySeconds);
            return intoFry > 0.0 ? -fryDropSemitones * std::min (1.0, intoFry / frySeconds) : 0.0;
        }

        // Band-limited glottal pulses (harmonics falling 12 dB per octave), the harmonics of each sample
        // from the sine recurrence sin (k p) = 2 cos p sin ((k - 1) p) - sin ((k - 2) p).
        // A creaky voice alternates strong and weak pulses (amplitude and timing move with half the pulse
        // rate, which puts a subharmonic an octave below the note) and jitters from pulse to pulse.
        std::vector<double> glottalPulses (double sampleRate, double baseNote, int numSamples, bool creaky)
        {
            std::vector<double> out ((size_t) numSamples, 0.0);
            double phase = 0.0;
            double halfRatePhase = 0.0;                      // runs at half the pulse rate, 0 to 2 pi
            double jitterFrom = 0.0, jitterTo = 0.0;         // relative frequency offsets, one per pulse
            std::uint32_t random = 0x2545f491u;

            const auto nextJitter = [&random]
            {
                random = random * 1664525u + 1013904223u;
                return ((double) (random >> 8) / (double) (1u << 24) - 0.5) * 0.03;   // up to 1.5 % either way
            };

            for (int n = 0; n < numSamples; ++n)
            {
                const double t = n / sampleRate;
                double f = frequencyOf (pitchAt (t, baseNote) + (creaky ? fryDropAt (t) : 0.0));
                double gain = 1.0;

                if (creaky)
                {
                    const double depth = creakAt (t);
                    const double cycle = phase / twoPi;   // 0 to 1 within the pulse
                    f *= 1.0 + jitterFrom + (jitterTo - jitterFrom) * cycle;
                    // The weak pulse also comes late: its period is longer, the strong one's shorter.
                    f *= 1.0 + 0.12 * depth * std::cos (halfRatePhase);
                    gain = 1.0 - depth * (0.5 - 0.5 * std::cos (halfRatePhase));
                }
                const int harmonicCount = std::max (1, (int) (0.45 * sampleRate / f));
                const double twiceCosine = 2.0 * std::cos (phase);
                double previous = 0.0, current = std::sin (phase), sum = 0.0;

                for (int k = 1; k <= harmonicCount; ++k)
                {
                    sum += current / ((double) k * (double) k);
                    const double next = twiceCosine * current - previous;
                    previous = current;
                    current = next;
                }

                out[(size_t) n] = gain * sum;

                const double step = twoPi * f / sampleRate;
                phase += step;
                halfRatePhase = std::fmod (halfRatePhase + 0.5 * step, twoPi);

                if (phase >= twoPi)
                {
                    phase -= twoPi;
                    jitterFrom = jitterTo;
                    jitterTo = nextJitter();
                }
            }

            return out;
        }

        // Breath: noise through a band-pass around 1.5 kHz (one-pole high- and low-pass), louder on the
        // intake before each group of notes and quietly under the voice.
        double breathLevelAt (double t)
        {
            double level = 0.004;

            for (size_t i = 0; i < std::size (phraseNotes); ++i)
            {
                const bool groupStart = i == 0 || ! phraseNotes[i - 1].legatoToNext;
                const double before = phraseNotes[i].start - t;

                if (groupStart && before > 0.0 && before < 0.12)
                    level = std::max (level, 0.03 * std::sin (M_PI * before / 0.12));
            }

            return level;
        }

        std::vector<float> render (double sampleRate, Singer singer, double delaySeconds, double gain, std::uint32_t noiseSeed)
        {
            const auto voice = voiceOf (singer);
            const int numSamples = (int) std::lround (phraseSeconds * sampleRate);
            auto voiced = glottalPulses (sampleRate, voice.baseNote, numSamples, voice.creaky);
            applyFormants (voiced, sampleRate, voice.vowel);

            double peak = 1e-12;
            for (auto v : voiced)
                peak = std::max (peak, std::abs (v));

            const auto breath = noise (numSamples, 1.0f, noiseSeed);
            const double highPass = std::exp (-twoPi * 600.0 / sampleRate);
            const double lowPass = std::exp (-twoPi * 3000.0 / sampleRate);
            double highState = 0.0, lowState = 0.0;

            std::vector<float> out ((size_t) numSamples);

            for (int n = 0; n < numSamples; ++n)
            {
                const double t = n / sampleRate - delaySeconds;
                const double white = breath[(size_t) n];
                highState = highPass * highState + (1.0 - highPass) * white;
                lowState = lowPass * lowState + (1.0 - lowPass) * (white - highState);

                const int source = std::clamp (n - (int) std::lround (delaySeconds * sampleRate), 0, numSamples - 1);
                const double sung = 0.45 * voiced[(size_t) source] / peak * levelAt (t);
                out[(size_t) n] = (float) (gain * (sung + breathLevelAt (t) * lowState * 4.0));
            }

            return out;
        }
    }

    const char* nameOf (Singer singer)
    {
        switch (singer)
        {
            case Singer::bass:     return "bass";
            case Singer::baritone: return "baritone";
            case Singer::alto:     return "alto";
            case Singer::soprano:  return "soprano";
            case Singer::creakyBaritone: return "creaky-baritone";
        }
        return "?";
    }

    int voiceChoiceFor (Singer singer)
    {
        return voiceOf (singer).voiceChoice;
    }

    std::vector<float> sungPhrase (double sampleRate, Singer singer)
    {
        return render (sampleRate, singer, 0.0, 1.0, 7u + (std::uint32_t) singer);
    }

    std::vector<float> sungPhraseSecondChannel (double sampleRate, Singer singer)
    {
        return render (sampleRate, singer, 0.0007, 0.8, 101u + (std::uint32_t) singer);
    }
}
