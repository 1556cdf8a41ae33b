#pragma once

#include <vector>

// Sung phrases as a singer gives them: onsets and releases, gaps with breath noise, legato glides,
// staccato notes and held notes with vibrato, over a glottal pulse train shaped by vowel formants.
// Every phrase is deterministic.
namespace fixtures
{
    enum class Singer { bass, baritone, alto, soprano };

    inline constexpr Singer allSingers[] = { Singer::bass, Singer::baritone, Singer::alto, Singer::soprano };

    const char* nameOf (Singer singer);

    // The item index of the engine's "voice" choice that a user would pick for the singer.
    int voiceChoiceFor (Singer singer);

    // One phrase of about 3.6 s; peak amplitude about 0.5.
    std::vector<float> sungPhrase (double sampleRate, Singer singer);

    // The same phrase as heard by a second microphone: a little quieter, later and with its own breath noise.
    std::vector<float> sungPhraseSecondChannel (double sampleRate, Singer singer);
}
