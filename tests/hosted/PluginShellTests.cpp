/*
 * Checks what the hosted plug-in tells a host about itself: its identity, its parameters with
 * their texts and step counts, the bus layouts it takes and the length of its tail. Most tests
 * walk a table of cases and trace each row by its label or ID, so that a failure names the row.
 * Values are typed in as text and read back as text, which takes them through both the parsing and
 * the formatting of the plug-in.
 */
#include "HostedMirl.h"
#include "ParameterTable.h"

namespace
{
using mirl::test::HostedMirlTest;
using Set = juce::AudioChannelSet;

TEST_F(HostedMirlTest, PresentsItsIdentity)
{
    const auto& d = hosted.description;
    EXPECT_EQ(d.name, "Mirl Compressor");
    EXPECT_EQ(d.manufacturerName, "Tolvane");
    EXPECT_EQ(d.version, "1.0.0");
    EXPECT_EQ(d.category, "Fx|Dynamics");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_FALSE(plugin().acceptsMidi());
    EXPECT_FALSE(plugin().producesMidi());
    EXPECT_TRUE(plugin().hasEditor());
}

TEST_F(HostedMirlTest, OffersEveryParameterOfTheTableInHostOrder)
{
    struct Expected
    {
        const char* id;
        const char* name;
        const char* defaultText;
        int steps;
    };
    // Parameters without discrete steps report this JUCE default. Comparing with it catches a
    // switch that lost its 2 steps or a list that lost its 8 and became continuous.
    const int continuous = juce::AudioProcessor::getDefaultNumParameterSteps();
    const Expected expected[] = {
        {"mode", "Mode", "BUS", 8},
        {"threshold", "Threshold", "-18.0 dB", continuous},
        {"ratio", "Ratio", "4.0:1", continuous},
        {"attack", "Attack", "10.0 ms", continuous},
        {"release", "Release", "120 ms", continuous},
        {"knee", "Knee", "6.0 dB", continuous},
        {"makeup", "Makeup", "+0.0 dB", continuous},
        {"mix", "Mix", "100%", continuous},
        {"colour", "Colour", "50%", continuous},
        {"schpf", "Sidechain HPF", "Off", continuous},
        {"hold", "Hold", "Off", continuous},
        {"range", "Range", "Off", continuous},
        {"lookahead", "Lookahead", "Off", continuous},
        {"auto", "Auto Makeup", "Off", 2},
        {"autorelease", "Auto Release", "Off", 2},
        {"rms", "RMS Detector", "Off", 2},
        {"extkey", "External Sidechain", "Off", 2},
        {"oversampling", "Quality", "High Quality", 4},
        {"bypass", "Bypass", "Off", 2},
        {"duck", "Duck", "Off", 2},
        {"duckrate", "Duck Rate", "1/4", 8},
        {"duckdepth", "Duck Depth", "100%", continuous},
        {"ducklength", "Duck Length", "50%", continuous},
        {"duckshape", "Duck Shape", "SMOOTH", 8},
    };
    const auto& params = plugin().getParameters();
    // The sizes must match before the loop runs: past its end the parameter array gives null, and
    // the loop dereferences what it gets.
    ASSERT_EQ(params.size(), mirl::params::count);
    for (int i = 0; i < mirl::params::count; ++i)
        EXPECT_EQ(dynamic_cast<juce::HostedAudioProcessorParameter&>(*params[i]).getParameterID(),
                  mirl::host::vst3IdForParameterId(mirl::params::table[i].id));
    // Starts below the first index so that index 0 passes the comparison. The rows must come in
    // rising order but may leave gaps, so a parameter added to the table does not need a row here.
    int previous = -1;
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.id);
        const int index = mirl::params::indexOf(e.id);
        EXPECT_GT(index, previous) << "in the host's order";
        previous = index;
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*>(params[index]);
        ASSERT_NE(p, nullptr);
        // Hosts store automation under this number, which JUCE derives from the string ID.
        EXPECT_EQ(p->getParameterID(), mirl::host::vst3IdForParameterId(e.id));
        EXPECT_EQ(p->getName(64), e.name);
        // Asks for the text of the default value rather than the current one, so the check does
        // not depend on where the parameter stands.
        EXPECT_EQ(p->getText(p->getDefaultValue(), 64), e.defaultText);
        EXPECT_EQ(p->getNumSteps(), e.steps);
    }
    EXPECT_FALSE(param("lookahead").isAutomatable());
    EXPECT_FALSE(param("oversampling").isAutomatable());
    EXPECT_TRUE(param("threshold").isAutomatable());
}

TEST_F(HostedMirlTest, TypedTextReachesThePlugInsOwnParsing)
{
    setText("oversampling", "HQ 4x");
    EXPECT_EQ(param("oversampling").getCurrentValueAsText(), "High Quality 4x");
    setText("duckrate", "9");
    EXPECT_EQ(param("duckrate").getCurrentValueAsText(), "(reserved)");
    // The typed "us" comes back with the micro sign, which is spelled as its two UTF-8 bytes so
    // that the literal does not depend on the encoding of the source.
    setText("attack", "20 us");
    EXPECT_EQ(param("attack").getCurrentValueAsText(), juce::String::fromUTF8("20 \xc2\xb5s"));
}

// A host stores whatever normalised value the text gives; NaN there would stay in the project.
TEST_F(HostedMirlTest, TextThatIsNoNumberNeverGivesANaN)
{
    // Lists and switches are included. No particular result is asked for here, only a finite value
    // from 0 to 1.
    for (const auto& id : ids->allIds())
        for (const char* text : {"nan", "-nan", "inf", "-inf"})
        {
            SCOPED_TRACE(id + " typed as " + text);
            auto& p = param(id.toRawUTF8());
            p.setValueNotifyingHost(p.getValueForText(text));
            const float value = p.getValue();
            EXPECT_TRUE(std::isfinite(value) && value >= 0.0f && value <= 1.0f) << value;
        }

    struct Case
    {
        const char* id;
        const char* defaultText;
    };
    const Case continuous[] = {{"threshold", "-18.0 dB"}, {"attack", "10.0 ms"}, {"hold", "Off"},
                               {"range", "Off"},          {"ratio", "4.0:1"},    {"duckdepth", "100%"}};
    for (const auto& c : continuous)
    {
        SCOPED_TRACE(c.id);
        // Moves the parameter first, so that a fallback to the default can be told from keeping
        // the current value: duckdepth goes to 70% and must then read 100%.
        setText(c.id, "70");
        setText(c.id, "nan");
        EXPECT_EQ(param(c.id).getCurrentValueAsText(), c.defaultText);
    }
}

TEST_F(HostedMirlTest, AcceptsAndRefusesBusLayouts)
{
    struct Case
    {
        const char* label;
        Set in, out, sidechain;
        bool accepted;
    };
    // The width of the sidechain is independent of the main buses: mono/mono takes a stereo
    // sidechain and stereo/stereo a mono one. Main input and output have to match, and 5.1 is
    // refused in either place.
    const Case cases[] = {
        {"stereo in, mono out", Set::stereo(), Set::mono(), Set::stereo(), false},
        {"mono/mono, stereo sidechain", Set::mono(), Set::mono(), Set::stereo(), true},
        {"stereo/stereo, disabled sidechain", Set::stereo(), Set::stereo(), Set::disabled(), true},
        {"stereo/stereo, mono sidechain", Set::stereo(), Set::stereo(), Set::mono(), true},
        {"stereo/stereo, 5.1 sidechain", Set::stereo(), Set::stereo(), Set::create5point1(), false},
        {"5.1 main", Set::create5point1(), Set::create5point1(), Set::stereo(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        juce::AudioProcessor::BusesLayout layout;
        // The main input is bus 0 and the sidechain bus 1, so the order of these calls matters. A
        // disabled sidechain is still added, because JUCE refuses a layout whose number of buses
        // differs from the processor's.
        layout.inputBuses.add(c.in);
        layout.inputBuses.add(c.sidechain);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(plugin().checkBusesLayoutSupported(layout), c.accepted);
    }
}

TEST_F(HostedMirlTest, TailFollowsReleaseModeAndAutoRelease)
{
    struct Case
    {
        const char* label;
        const char* mode;
        const char* release;
        const char* autoRelease;
        double tailSeconds;
    };
    // The first two rows differ only in auto release, which lengthens the tail from 1.6 s to 5.8 s
    // at the same release time.
    const Case cases[] = {
        {"BUS, 120 ms", "BUS", "120", "Off", 1.6},
        {"BUS, 120 ms, auto release", "BUS", "120", "On", 5.8},
        {"OPTO, 2500 ms clamps to 30 s", "OPTO", "2500", "Off", 30.0},
        {"VARI-MU, 5 ms", "VARI-MU", "5", "Off", 1.2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Each row sets all three parameters, so nothing carries over from the row before. They
        // are set ahead of prepareToPlay, and the tail is read while the plug-in is still
        // prepared.
        setText("mode", c.mode);
        setText("release", c.release);
        setText("autorelease", c.autoRelease);
        plugin().prepareToPlay(48000.0, 512);
        EXPECT_NEAR(plugin().getTailLengthSeconds(), c.tailSeconds, 1e-3);
        plugin().releaseResources();
    }
}
} // namespace
