// Renders a few sung phrases through the whole engine and writes input and output as WAV files into
// the folder of this program (the build folder). For each it prints the pitch contour of input and
// output, measured with a plain autocorrelation: the ears' stand-in.
#include "MelodrosselungProcessor.h"
#include "NoteMasks.h"
#include "OutputPitch.h"
#include "ProcessorHarness.h"
#include "SignalFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <cstdio>

namespace
{
    // All rendering, measuring and writing uses this rate, so the WAV files play back at the pitch
    // that was sung into the engine.
    constexpr double rate = 48000.0;

    // midi is the note number; cents its fixed offset; vibratoCents the depth of a 5.5 Hz vibrato;
    // glideFromCents the offset the note starts from; seconds its length.
    struct Note { double midi, cents, vibratoCents, glideFromCents, seconds; };

    std::vector<float> sing (const std::vector<Note>& notes, fixtures::Vowel vowel = fixtures::Vowel::a)
    {
        // The phrase starts with 0.2 s of silence, and each note is followed by 0.12 s more,
        // giving the detector gaps to go unvoiced.
        std::vector<float> out ((size_t) (0.2 * rate), 0.0f);

        for (const auto& n : notes)
        {
            const auto voice = fixtures::vowel (rate, [n] (double t)
            {
                double cents = n.cents + n.vibratoCents * std::sin (6.283185307179586 * 5.5 * t);
                // In the first 80 ms the start offset decays linearly to zero; with glideFromCents
                // -150, at t = 0.04 s the note is still 75 cents low.
                if (t < 0.08)
                    cents += n.glideFromCents * (1.0 - t / 0.08);
                return fixtures::frequencyOf (n.midi + cents / 100.0);
            }, (int) (n.seconds * rate), vowel);

            out.insert (out.end(), voice.begin(), voice.end());
            out.insert (out.end(), (size_t) (0.12 * rate), 0.0f);
        }

        return out;
    }

    void writeWav (const juce::File& file, const std::vector<float>& samples)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat format;
        // Mono, 24-bit WAV at the render rate.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 24, {}, 0));

        if (writer == nullptr)
        {
            std::printf ("could not write %s\n", file.getFullPathName().toRawUTF8());
            return;
        }

        // The stream stays owned here until the writer exists, so if createWriterFor fails the
        // unique_ptr still deletes it.
        stream.release();   // the writer owns it now
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }

    juce::String describe (double frequency)
    {
        // Zero or less means no pitch was found; the blank keeps the column as wide as a measured
        // one.
        if (frequency <= 0.0)
            return "       -        ";

        const double midi = fixtures::midiNoteOf (frequency);
        const int note = (int) std::lround (midi);
        // The nearest note with the deviation in cents: 445 Hz gives note 69.196, printed as note
        // 69 and +20.
        return juce::String::formatted ("%7.2f Hz %-4s%+4.0f", frequency, getNoteName (note).toRawUTF8(), 100.0 * (midi - note));
    }

    void render (const juce::File& folder, const char* name, const std::vector<float>& input,
                 const std::vector<std::pair<juce::String, float>>& parameters)
    {
        MelodrosselungProcessor processor;
        for (const auto& [id, value] : parameters)
            harness::setParameter (processor, id, value);

        // Parameters are set before prepare, and the latency is read after it, because it is taken
        // as the processor reports it once prepared.
        harness::prepare (processor, rate, 1, 512);
        const int latency = processor.getLatencySamples();
        auto output = harness::render (processor, input, 1, 512)[0];

        writeWav (folder.getChildFile (juce::String (name) + "-input.wav"), input);
        writeWav (folder.getChildFile (juce::String (name) + "-output.wav"), output);

        std::printf ("\n== %s ==  (", name);
        for (const auto& [id, value] : parameters)
            std::printf ("%s %g  ", id.toRawUTF8(), value);
        std::printf (")\n   time      input                     output (latency removed)\n");

        const int window = 2048, hop = (int) (0.05 * rate);
        // Windows of 2048 samples every 2400 (50 ms); the output's window is shifted by the
        // latency so that both columns measure the same sung moment.
        for (int start = 0; start + window + latency < (int) input.size(); start += hop)
        {
            const double in = measure::frequency (input, start, window, rate, 60.0, 1000.0);
            const double out = measure::frequency (output, start + latency, window, rate, 60.0, 1000.0);
            // Rows where neither signal has a pitch, such as the gaps between notes, are left out;
            // the time printed is the window's centre, 0.02 s for the first.
            if (in > 0.0 || out > 0.0)
                std::printf ("  %5.2f s   %s   %s\n", (start + window / 2) / rate, describe (in).toRawUTF8(), describe (out).toRawUTF8());
        }
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // An argument names a folder relative to the working directory; otherwise the files go into
    // "renders" beside the executable.
    const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                       .getParentDirectory().getChildFile ("renders");
    folder.createDirectory();
    std::printf ("Writing examples into %s\n", folder.getFullPathName().toRawUTF8());

    // Five notes sung tens of cents off their semitones; the third has 25 cents of vibrato and the
    // fourth starts 150 cents low and glides up.
    const auto phrase = sing ({ { 57, +30, 0, 0, 0.6 }, { 60, -40, 0, 0, 0.6 }, { 64, +30, 25, 0, 0.8 },
                                { 62, +30, 0, -150, 0.6 }, { 67, -35, 20, 0, 0.8 } });

    render (folder, "offkey-default", phrase, {});
    render (folder, "offkey-retune0", phrase, { { "retune", 0.0f } });
    render (folder, "offkey-transpose+7", phrase, { { "transpose", 7.0f } });
    render (folder, "offkey-formant+4", phrase, { { "formant", 4.0f } });
    render (folder, "offkey-formant-4", phrase, { { "formant", -4.0f } });
    render (folder, "offkey-amount50", phrase, { { "amount", 50.0f } });

    // A low phrase on the vowel u, also off-key, rendered with the voice setting at 2.
    const auto low = sing ({ { 38, -30, 0, 0, 0.7 }, { 37, +40, 10, 0, 0.7 }, { 39, -45, 0, 80, 0.7 } }, fixtures::Vowel::u);
    render (folder, "low-voice-retune0", low, { { "voice", 2.0f }, { "retune", 0.0f } });

    return 0;
}
