#pragma once

#include <vector>

// Sung phrases as a singer gives them: onsets and releases, gaps with breath noise, legato glides,
// staccato notes and held notes with vibrato, over a glottal pulse train shaped by vowel formants.
// Every phrase is deterministic.
//
// The creaky baritone sings the same phrase with the irregular glottis of a tired or relaxed voice: each
// group of notes starts creaky (every second pulse weaker and later, so the voice has a strong
// subharmonic an octave below its note, plus pulse-to-pulse jitter), settles into a clean tone, and
// the closing note sinks into vocal fry. Its subharmonic lies inside the detector's range for the
// "voice" setting such a singer picks, so the detector must decide between the note and its lower octave.
namespace fixtures
{
    enum class Singer { bass, baritone, alto, soprano, creakyBaritone };

    inline constexpr Singer allSingers[] = { Singer::bass, Singer::baritone, Singer::alto, Singer::soprano,
                                             Singer::creakyBaritone };

    const char* nameOf (Singer singer);

    // The item index of the engine's "voice" choice that a user would pick for the singer.
    int voiceChoiceFor (Singer singer);

    // One phrase of about 3.6 s; peak amplitude about 0.5.
    std::vector<float> sungPhrase (double sampleRate, Singer singer);

    // The same phrase as heard by a second microphone: a little quieter, later and with its own breath noise.
    std::vector<float> sungPhraseSecondChannel (double sampleRate, Singer singer);
}
