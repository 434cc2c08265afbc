/*
 * Checks what a host sees of a newly built processor before preparing it: its single program,
 * name, bypass parameter and buses.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
TEST(ProcessorShell, HasOneUnnamedProgramThatCannotBeChanged)
{
    MirlProcessor processor;
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    // Index 3 lies outside the one program, and the current index has to stay 0.
    processor.setCurrentProgram(3);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
    EXPECT_EQ(processor.getName(), "Mirl Compressor");
    EXPECT_EQ(processor.getBypassParameter(), processor.valueTreeState.getParameter("bypass"));
}

TEST(ProcessorShell, BusesInOrder)
{
    MirlProcessor processor;
    ASSERT_EQ(processor.getBusCount(true), 2);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(true, 1)->getName(), "Sidechain");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    // The sidechain starts out enabled and stereo, with no layout set first.
    EXPECT_TRUE(processor.getBus(true, 1)->isEnabled());
    EXPECT_EQ(processor.getBus(true, 1)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}
} // namespace
