/*
 * Gives each test a folder of its own, writes sine and noise WAV files into it and measures levels
 * in audio read back. googletest builds a new fixture per test and calls SetUp before the body and
 * TearDown after it. The files therefore last for one test only, and the writers work only once
 * SetUp has made the folder.
 */
#pragma once

#include "RunHost.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

namespace mirl::test
{
// A scratch folder per test, removed afterwards, with small generated audio files in it.
class HostTest : public testing::Test
{
protected:
    juce::File file(const char* name) const { return dir.getChildFile(name); }
    juce::String path(const char* name) const { return file(name).getFullPathName(); }

    juce::File writeSine(const char* name, double peakDb, double hz = 4000.0, double seconds = 2.0,
                         int channels = 2, double rate = 48000.0, int bits = 24) const
    {
        juce::AudioBuffer<float> b(channels, (int)(seconds * rate));
        const double a = juce::Decibels::decibelsToGain(peakDb);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(c, i,
                            (float)(a * std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
        writeWav(file(name), b, rate, bits);
        return file(name);
    }

    juce::File writeNoise(const char* name, int samples) const
    {
        juce::AudioBuffer<float> b(2, samples);
        // The fixed seed gives the same noise on every call.
        juce::Random random(99);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                b.setSample(c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        writeWav(file(name), b, 48000.0, 24);
        return file(name);
    }

    static double rmsDb(const WavData& d, int start)
    {
        // Measures the first channel from start to the end, with silence reading -200 dB rather
        // than JUCE's default floor of -100.
        const int n = d.samples.getNumSamples() - start;
        return juce::Decibels::gainToDecibels((double)d.samples.getRMSLevel(0, start, n), -200.0);
    }

    // Files in the scratch folder, hidden ones included: a run must leave no partial file behind.
    int filesInFolder() const { return dir.getNumberOfChildFiles(juce::File::findFiles); }

    void SetUp() override { ASSERT_TRUE(dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    // createTempFile only picks an unused name; SetUp makes the folder.
    juce::File dir = juce::File::createTempFile("mirl-host-test");
};
} // namespace mirl::test
