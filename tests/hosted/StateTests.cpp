/*
 * Saves, edits and restores the plug-in's state, and checks that a restore gives the stored
 * settings, a defined substitute for them, or no change at all. A state has two layers: the
 * plug-in's XML document in JUCE's binary form, and the host's wrapper document, which carries
 * that blob as base64. Most tests take the document from saved(), edit it, pass it to restore()
 * and compare displayed texts and drawer fields. Where a test needs the defaults back it calls
 * load() first, since a restore could otherwise seem to work only because the values were already
 * there.
 */
#include "HostedMirl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace
{
using Texts = std::map<juce::String, juce::String>;

// The two fields of the state document that are not parameters. Both are integers, so that -1 can
// stand for an attribute the document lacks.
struct Drawer
{
    int open;
    int page;
};

bool operator==(const Drawer& a, const Drawer& b)
{
    return a.open == b.open && a.page == b.page;
}

// Lets GoogleTest print a readable drawer when a comparison fails. It is found through the type's
// namespace, so it has to stay beside Drawer.
std::ostream& operator<<(std::ostream& out, const Drawer& d)
{
    return out << "open " << d.open << ", page " << d.page;
}

juce::MemoryBlock blobOf(const juce::XmlElement& document)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(document, blob);
    return blob;
}

// `text` in the framework's binary XML format as it stands, well-formed or not: magic number, text length,
// text and a terminating zero.
juce::MemoryBlock blobOfText(const char* text)
{
    constexpr int binaryXmlMagic = 0x21324356;
    juce::MemoryOutputStream out;
    // The stream writes integers in little-endian order, as the format wants them. Magic number
    // and length make up a header of 4 + 4 = 8 bytes.
    out.writeInt(binaryXmlMagic);
    // The length leaves out the terminating zero: a text of 10 bytes is announced as 10 and gives
    // a blob of 8 + 10 + 1 = 19 bytes.
    out.writeInt((int)std::strlen(text));
    out.write(text, std::strlen(text));
    out.writeByte(0);
    return out.getMemoryBlock();
}

// The plug-in's blob followed by a JUCE private-data section that claims `claimedSize` bytes, as JUCE's VST3
// wrapper appends one when it saves.
juce::MemoryBlock withPrivateSection(const juce::MemoryBlock& blob, juce::uint64 claimedSize)
{
    juce::MemoryOutputStream out;
    out.write(blob.getData(), blob.getSize());
    out.writeInt64(0);
    // The cast changes only how the bits are read. A size near the top of the unsigned range turns
    // negative here, yet the same 8 bytes are written.
    out.writeInt64((juce::int64)claimedSize);
    // The identifier goes last, without a terminating zero, because the section is recognised by
    // how the blob ends and its size is taken from the 8 bytes before. The section adds 8 + 8 + 15
    // = 31 bytes.
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

// Gives the first element with this ID, or null when there is none. The element still belongs to
// the state.
juce::XmlElement* paramElement(juce::XmlElement& state, const juce::String& id)
{
    return state.getChildByAttribute("id", id);
}

// Values are stored in the parameter's own unit or as a list index, not normalised: -30 for
// threshold means -30 dB, and 2 for mode means FET. The assertion leaves only this helper, so the
// calling test runs on after a failure.
void setStoredValue(juce::XmlElement& state, const juce::String& id, double value)
{
    auto* element = paramElement(state, id);
    ASSERT_NE(element, nullptr) << id;
    element->setAttribute("value", value);
}

class StateTest : public mirl::test::HostedMirlTest
{
protected:
    // The plug-in's own state document as it saves it now.
    std::unique_ptr<juce::XmlElement> saved()
    {
        // The caller owns the document, so a test can edit it freely; the plug-in sees the edits
        // only once they are restored.
        auto state = mirl::host::pluginStateXml(plugin());
        EXPECT_NE(state, nullptr);
        return state;
    }

    // The host's state blob with `pluginState` as the plug-in's part, as a host stores it in a project:
    // the plug-in's blob base64-encoded under "IComponent", next to the host's own controller state.
    juce::MemoryBlock hostStateWith(const juce::MemoryBlock& pluginState)
    {
        juce::MemoryBlock current;
        // The current state is fetched only for its controller part, which is carried over
        // unchanged.
        plugin().getStateInformation(current);
        const auto currentWrapper =
            juce::AudioProcessor::getXmlFromBinary(current.getData(), (int)current.getSize());

        juce::XmlElement wrapper("VST3PluginState");
        // MemoryBlock has a base64 form of its own, with the byte count in front, so the text has
        // to come from this call for JUCE's host to decode it.
        wrapper.createNewChildElement("IComponent")->addTextElement(pluginState.toBase64Encoding());
        // The controller element is copied because its document still owns it, and addChildElement
        // takes ownership of what it is given. If the wrapper cannot be read or has no such
        // element, the new one goes without.
        if (currentWrapper != nullptr)
            if (const auto* controller = currentWrapper->getChildByName("IEditController"))
                wrapper.addChildElement(new juce::XmlElement(*controller));
        return blobOf(wrapper);
    }

    // Passes the bytes on as they are, so a test can also hand over a wrapper that is itself
    // damaged.
    void restoreHostState(const juce::MemoryBlock& hostState)
    {
        plugin().setStateInformation(hostState.getData(), (int)hostState.getSize());
    }

    // Damage in pluginState stays inside a well-formed wrapper, so what is tested is how the
    // plug-in takes its own part.
    void restorePluginBlob(const juce::MemoryBlock& pluginState)
    {
        restoreHostState(hostStateWith(pluginState));
    }

    void restore(const juce::XmlElement& state) { restorePluginBlob(blobOf(state)); }

    // Displayed text by parameter ID, so that one comparison of two maps covers the whole set. Two
    // values that are formatted alike count as equal.
    Texts texts()
    {
        Texts result;
        for (const auto& id : ids->allIds())
            result[id] = param(id.toRawUTF8()).getCurrentValueAsText();
        return result;
    }

    Drawer drawer()
    {
        // The drawer is not a parameter, so it is read from a fresh save. A missing attribute
        // gives -1, which matches none of the drawers the tests expect.
        const auto state = saved();
        return {state->getIntAttribute("drawerOpen", -1), state->getIntAttribute("drawerPage", -1)};
    }
};

TEST_F(StateTest, RoundTripRestoresEveryParameter)
{
    struct Case
    {
        const char* id;
        const char* typed;
        const char* text;
    };
    const Case cases[] = {
        {"mode", "FET", "FET"},       {"threshold", "-30", "-30.0 dB"},
        {"ratio", "8", "8.0:1"},      {"attack", "2.5", "2.50 ms"},
        {"release", "300", "300 ms"}, {"knee", "3", "3.0 dB"},
        {"makeup", "4.5", "+4.5 dB"}, {"mix", "70", "70%"},
        {"colour", "25", "25%"},      {"schpf", "150", "150 Hz"},
        {"hold", "50", "50.0 ms"},    {"range", "20", "20.0 dB"},
        {"lookahead", "5", "5.0 ms"}, {"auto", "On", "On"},
        {"autorelease", "On", "On"},  {"rms", "On", "On"},
        {"extkey", "On", "On"},       {"oversampling", "High Quality 4x", "High Quality 4x"},
        {"bypass", "On", "On"},       {"duck", "On", "On"},
        {"duckrate", "1/2", "1/2"},   {"duckdepth", "60", "60%"},
        {"ducklength", "80", "80%"},  {"duckshape", "LATE", "LATE"},
    };
    // Taken before anything is typed, both to prove that each case leaves its default and to check
    // the reloaded instance further down.
    const auto defaults = texts();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        setText(c.id, c.typed);
        EXPECT_EQ(param(c.id).getCurrentValueAsText(), c.text);
        // A case that typed the default would pass the round trip even if nothing were restored.
        EXPECT_NE(defaults.at(c.id), c.text);
    }
    // A parameter without a case of its own goes to the end of its range away from its default.
    for (auto* p : plugin().getParameters())
    {
        const auto id = ids->idOf(*p);
        if (std::any_of(std::begin(cases), std::end(cases), [&id](const Case& c) { return id == c.id; }))
            continue;
        SCOPED_TRACE(id);
        // Takes the end further from the default: 0.2 goes to 1, while 0.5 and above go to 0. The
        // text then has to differ from the default as well.
        p->setValueNotifyingHost(p->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        EXPECT_NE(defaults.at(id), p->getCurrentValueAsText());
    }
    const auto set = texts();
    juce::MemoryBlock project;
    plugin().getStateInformation(project);

    // Back to the defaults, which the assertion confirms, so that the final match can only come
    // from the restore.
    load(48000.0, 512);
    ASSERT_EQ(texts(), defaults);
    restoreHostState(project);
    EXPECT_EQ(texts(), set);
}

TEST_F(StateTest, DrawerFieldsComeBackFromTheState)
{
    struct Case
    {
        const char* label;
        const char* open; // attribute text, or null when the state lacks it
        const char* page;
        Drawer restored;
    };
    // The page is held within 0 to 1, so 5 becomes 1 and -1 becomes 0, and an open value of 2
    // counts as 1. Missing attributes mean closed on page 0, not the drawer as it was.
    const Case cases[] = {
        {"open on page 1", "1", "1", {1, 1}},       {"closed on page 0", "0", "0", {0, 0}},
        {"page beyond the last", "1", "5", {1, 1}}, {"negative page", "1", "-1", {1, 0}},
        {"open written as 2", "2", "0", {1, 0}},    {"attributes missing", nullptr, nullptr, {0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Start from the opposite drawer, so a restore that ignores the fields shows.
        auto opposite = saved();
        // Both fields are 0 or 1, so subtracting from 1 flips them: an expected {1, 0} starts from
        // {0, 1}.
        opposite->setAttribute("drawerOpen", 1 - c.restored.open);
        opposite->setAttribute("drawerPage", 1 - c.restored.page);
        restore(*opposite);
        ASSERT_EQ(drawer(), (Drawer{1 - c.restored.open, 1 - c.restored.page}));

        auto state = saved();
        // A null value removes the attribute, because an empty one would still be present and so
        // test something else.
        for (const auto& [name, value] : {std::pair{"drawerOpen", c.open}, std::pair{"drawerPage", c.page}})
            if (value != nullptr)
                state->setAttribute(name, value);
            else
                state->removeAttribute(name);
        restore(*state);
        EXPECT_EQ(drawer(), c.restored);
        EXPECT_EQ(saved()->getIntAttribute("stateVersion"), 3);
    }
}

TEST_F(StateTest, OlderFormatsMigrate)
{
    struct Stored
    {
        const char* id;
        double value;
    };
    struct Case
    {
        const char* label;
        const char* version; // null: a state from before the version attribute
        std::vector<Stored> stored;
        std::vector<const char*> missing;
        std::vector<std::pair<const char*, const char*>> expected;
    };
    // FET, 4x, colour 80 %, duck on, and some ordinary settings that every version keeps.
    const std::vector<Stored> held = {{"mode", 2},      {"oversampling", 2}, {"colour", 80},
                                      {"duck", 1},      {"threshold", -30},  {"ratio", 8},
                                      {"duckshape", 2}, {"mix", 70},         {"bypass", 1}};
    const std::vector<std::pair<const char*, const char*>> ordinary = {{"threshold", "-30.0 dB"},
                                                                       {"ratio", "8.0:1"},
                                                                       {"duckshape", "LATE"},
                                                                       {"mix", "70%"},
                                                                       {"bypass", "On"}};
    // The list is taken by value, so ordinary stays as it is and each case gets an extended copy
    // of its own.
    auto plus = [](auto list, std::initializer_list<std::pair<const char*, const char*>> more)
    {
        list.insert(list.end(), more);
        return list;
    };
    // Without a version, mode, oversampling, colour and duck take fixed values whatever the state
    // holds: a stored FET still becomes CLEAN. Version 2 keeps the first three and only switches
    // duck off. Version 3 keeps the stored mode, colour and duck, and an absent duck shape falls
    // back to SMOOTH.
    const Case cases[] = {
        {"version 1",
         nullptr,
         held,
         {},
         plus(ordinary,
              {{"mode", "CLEAN"}, {"oversampling", "Performance"}, {"colour", "0%"}, {"duck", "Off"}})},
        {"version 1 without the migrated elements",
         nullptr,
         {{"threshold", -30}, {"ratio", 8}, {"duckshape", 2}, {"mix", 70}, {"bypass", 1}},
         {"mode", "oversampling", "colour", "duck"},
         plus(ordinary,
              {{"mode", "CLEAN"}, {"oversampling", "Performance"}, {"colour", "0%"}, {"duck", "Off"}})},
        {"version 2",
         "2",
         held,
         {},
         plus(ordinary,
              {{"mode", "FET"}, {"oversampling", "High Quality 4x"}, {"colour", "80%"}, {"duck", "Off"}})},
        {"version 3", "3", held, {}, plus(ordinary, {{"mode", "FET"}, {"colour", "80%"}, {"duck", "On"}})},
        {"version 3 without the duck shape",
         "3",
         {{"mode", 2}, {"threshold", -30}},
         {"duckshape"},
         {{"duckshape", "SMOOTH"}, {"mode", "FET"}, {"threshold", "-30.0 dB"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        load(48000.0, 512);
        // What the instance held before the restore must not leak through for anything the state decides.
        setText("duckshape", "HOLD");
        setText("mode", "OPTO");
        setText("colour", "30");
        setText("duck", "On");

        // Saved after the settings above, so elements that a case does not list still carry those
        // values, such as the 30 for colour in the last case.
        auto state = saved();
        if (c.version == nullptr)
            state->removeAttribute("stateVersion");
        else
            state->setAttribute("stateVersion", c.version);
        for (const auto& s : c.stored)
            setStoredValue(*state, s.id, s.value);
        // The flag deletes the element as well as unlinking it; otherwise nothing would own it any
        // more.
        for (const auto* id : c.missing)
            state->removeChildElement(paramElement(*state, id), true);
        restore(*state);

        for (const auto& [id, text] : c.expected)
            EXPECT_EQ(param(id).getCurrentValueAsText(), text) << id;
        EXPECT_EQ(saved()->getIntAttribute("stateVersion"), 3) << "saving writes the current format";
    }
}

TEST_F(StateTest, UnusableDataChangesNothing)
{
    // A distinctive current state, restored before each case: anything a bad restore touches shows up.
    const auto distinctive = saved();
    setStoredValue(*distinctive, "mode", 3);
    setStoredValue(*distinctive, "threshold", -42);
    setStoredValue(*distinctive, "duckshape", 4);
    distinctive->setAttribute("drawerOpen", 1);
    distinctive->setAttribute("drawerPage", 1);
    restore(*distinctive);
    // Read back after the restore rather than written out by hand, so the comparison rests on what
    // the plug-in really took.
    const auto textsBefore = texts();
    const auto drawerBefore = drawer();
    ASSERT_EQ(drawerBefore, (Drawer{1, 1}));

    // A valid state that differs everywhere it can: cut short, it must not half-apply.
    auto other = saved();
    setStoredValue(*other, "mode", 4);
    setStoredValue(*other, "threshold", -6);
    setStoredValue(*other, "duckshape", 0);
    other->setAttribute("drawerOpen", 0);
    other->setAttribute("drawerPage", 0);
    const auto valid = blobOf(*other);
    // Keeps the first bytes of the valid blob. From 8 bytes upwards the header is whole, and its
    // length field still announces the full text.
    auto cut = [&valid](size_t bytes) { return juce::MemoryBlock(valid.getData(), bytes); };
    // Cuts just behind the given text. The position is searched for, because it moves with
    // whatever the document holds before it.
    auto cutAfter = [&](const char* text)
    {
        const auto* begin = static_cast<const char*>(valid.getData());
        const auto* end = begin + valid.getSize();
        const auto* found = std::search(begin, end, text, text + std::strlen(text));
        EXPECT_NE(found, end) << text;
        return cut((size_t)(found - begin) + std::strlen(text));
    };

    juce::MemoryBlock noise(1024);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random random(11);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char)random.nextInt(256);

    // Only the name of the root differs from the valid document, so nothing else in it can be the
    // reason for a refusal.
    auto otherRoot = std::make_unique<juce::XmlElement>(*other);
    otherRoot->setTagName("PRESET");

    struct Case
    {
        const char* label;
        juce::MemoryBlock data;
        bool asHostState; // handed to the host as its whole blob, rather than as the plug-in's part
    };
    // The cut at 8 bytes leaves just the header, and the one at 5 splits its length field. At the
    // other end, taking 10 bytes removes the terminating zero, the closing tag of 8 characters and
    // one character more; taking 4 leaves that tag half written. The cases marked true damage the
    // host's wrapper instead of the part inside it.
    const Case cases[] = {
        {"random bytes", noise, false},
        {"empty block", {}, false},
        {"another root element", blobOf(*otherRoot), false},
        {"header only", cut(8), false},
        {"cut inside the header", cut(5), false},
        {"cut in the middle", cut(valid.getSize() / 2), false},
        {"cut before the closing tag", cut(valid.getSize() - 10), false},
        {"cut inside the closing tag", cut(valid.getSize() - 4), false},
        {"cut right after an attribute's equals sign", cutAfter("stateVersion="), false},
        {"a processing instruction followed by text", blobOfText("<STATE><?x?>a"), false},
        {"an open attribute ending in a truncated UTF-8 sequence", blobOfText("<STATE a=\"\xED"), false},
        {"elements nested deeper than any stack holds",
         blobOfText(("<STATE>" + juce::String::repeatedString("<a>", 300'000)).toRawUTF8()), false},
        {"an entity that refers to itself",
         blobOfText("<!DOCTYPE STATE [<!ENTITY e \"x&e;\">]><STATE>&e;</STATE>"), false},
        {"a private-data section larger than the whole blob",
         withPrivateSection(valid, std::numeric_limits<juce::uint64>::max() - 500'000'000u), false},
        {"an element name that a save could not write back readably",
         blobOfText(other->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                        .replace("</STATE>", "<PAR\xC1\xB2 id=\"x\"/></STATE>")
                        .toRawUTF8()),
         false},
        {"a character reference cut off by the end of the text", blobOfText("<STATE>&#x"), false},
        {"a processing instruction followed by text in the host's blob",
         blobOfText("<VST3PluginState><?x?>a"), true},
        {"a character reference cut off by the end of the host's blob",
         blobOfText("<VST3PluginState><IComponent>&#x"), true},
        {"random bytes as the host's blob", noise, true},
        {"empty host blob", {}, true},
        {"host blob cut in the middle",
         [&]
         {
             const auto whole = hostStateWith(valid);
             return juce::MemoryBlock(whole.getData(), whole.getSize() / 2);
         }(),
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        restore(*distinctive);
        if (c.asHostState)
            restoreHostState(c.data);
        else
            restorePluginBlob(c.data);
        EXPECT_EQ(texts(), textsBefore);
        EXPECT_EQ(drawer(), drawerBefore);
    }

    // The counterpart to the cases above: the same document with an empty private section must
    // take effect. Without this, a plug-in that refused every state would pass the whole table.
    restorePluginBlob(withPrivateSection(valid, 0));
    EXPECT_EQ(param("threshold").getCurrentValueAsText(), "-6.0 dB") << "the uncut state does restore";
    EXPECT_EQ(drawer(), (Drawer{0, 0}));
}

TEST_F(StateTest, StoredValuesComeBackAsTheParameterCanHoldThem)
{
    struct Case
    {
        const char* id;
        const char* stored; // the "value" attribute as a damaged or hand-edited project holds it
        const char* restored;
    };
    // A value that is not finite gives the default, so nan for mode gives BUS. A finite one
    // outside the range goes to the nearest end: threshold turns 1e9 into 0.0 dB and -100 into
    // -60.0 dB. An exponent far below a double's range counts as zero, which is 0.0 dB.
    const Case cases[] = {
        {"threshold", "nan", "-18.0 dB"},
        {"threshold", "inf", "-18.0 dB"},
        {"threshold", "-inf", "-18.0 dB"},
        {"threshold", "1e9", "0.0 dB"},
        {"threshold", "1e12345678901", "-18.0 dB"}, // an exponent past any double's: infinite
        {"threshold", "1e-12345678901", "0.0 dB"},
        {"threshold", "-100", "-60.0 dB"},
        {"attack", "-5", "20 \xc2\xb5s"},
        {"release", "1e30", "2500 ms"},
        {"ratio", "nan", "4.0:1"},
        {"mode", "nan", "BUS"},
        {"mode", "-3", "CLEAN"},
        {"oversampling", "inf", "High Quality"},
        {"bypass", "nan", "Off"},
        {"duckshape", "12", "(reserved)"},
        {"lookahead", "35", "20.0 ms"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " stored as " + c.stored);
        load(48000.0, 512);
        // Neither -40 nor OPTO is an expected result in the table, so a restore that left
        // threshold or mode alone would show.
        setText("threshold", "-40");
        setText("mode", "OPTO");
        auto state = saved();
        // Written as text, because a double could not carry spellings such as the oversized
        // exponents.
        paramElement(*state, c.id)->setAttribute("value", c.stored);
        restore(*state);

        EXPECT_EQ(param(c.id).getCurrentValueAsText(), juce::String::fromUTF8(c.restored));
        const float hostValue = param(c.id).getValue();
        EXPECT_TRUE(std::isfinite(hostValue) && hostValue >= 0.0f && hostValue <= 1.0f) << hostValue;

        // The next save writes what the parameter holds, so the project comes back the same again.
        auto again = saved();
        const auto written = paramElement(*again, c.id)->getStringAttribute("value");
        EXPECT_TRUE(std::isfinite(written.getDoubleValue())) << written;
        // A new start drops the restored values, so the second comparison depends on what the save
        // wrote.
        load(48000.0, 512);
        restore(*again);
        EXPECT_EQ(param(c.id).getCurrentValueAsText(), juce::String::fromUTF8(c.restored)) << written;
    }
}

// The framework reads the first of two same-named attributes and would save the last: the restore and
// the next save must agree on the first.
TEST_F(StateTest, AnAttributeNamedTwiceRestoresAndSavesItsFirstValue)
{
    auto state = saved();
    setStoredValue(*state, "mode", 2);
    setStoredValue(*state, "threshold", -30);
    // The duplicates are put in as text because an XmlElement replaces an attribute that is set
    // again and so cannot be given two of one name.
    auto text = state->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // In both places the value that must win stands first: version 3 before 1, and -50 before the
    // stored -30. If the last one counted, threshold would read -30 and the version 1 migration
    // would turn FET into CLEAN.
    text = text.replace("stateVersion=\"3\"", "stateVersion=\"3\" stateVersion=\"1\"")
               .replace("id=\"threshold\"", "id=\"threshold\" value=\"-50\"");
    restorePluginBlob(blobOfText(text.toRawUTF8()));
    ASSERT_EQ(param("threshold").getCurrentValueAsText(), "-50.0 dB");
    ASSERT_EQ(param("mode").getCurrentValueAsText(), "FET") << "a version-3 state is not migrated";

    // The second pass goes through a real save, which would bring back -30 or CLEAN if it had kept
    // the later values.
    juce::MemoryBlock project;
    plugin().getStateInformation(project);
    load(48000.0, 512);
    restoreHostState(project);
    EXPECT_EQ(param("threshold").getCurrentValueAsText(), "-50.0 dB");
    EXPECT_EQ(param("mode").getCurrentValueAsText(), "FET");
}

TEST_F(StateTest, AStateWithoutParametersRestoresDefaultsAndTheNextSaveWritesEveryValue)
{
    const auto defaults = texts();
    setText("threshold", "-40");
    setText("duckshape", "HOLD");
    // The version is the current one, so no migration takes part: absent parameters alone must
    // replace -40 and HOLD with the defaults.
    juce::XmlElement bare("STATE");
    bare.setAttribute("stateVersion", 3);
    restore(bare);
    EXPECT_EQ(texts(), defaults);

    const auto state = saved();
    int written = 0;
    for (const auto* element : state->getChildWithTagNameIterator("PARAM"))
    {
        SCOPED_TRACE(element->getStringAttribute("id"));
        EXPECT_TRUE(element->hasAttribute("value"));
        written += element->hasAttribute("value") ? 1 : 0;
    }
    // Compared with the full number of parameters, so a save that wrote only the changed values
    // would fail.
    EXPECT_EQ(written, plugin().getParameters().size());
}

// The host restores from its own thread. Until an editor attaches the host's run loop, JUCE runs this
// plug-in's message loop on a thread of its own, so for the plug-in the restore comes from elsewhere. A
// restore is not a drag: a bounce started right after loading runs with the restored latency from its first
// block, and the host learns that latency at once.
TEST_F(StateTest, ARestoreFromTheHostsThreadLatchesQualityAndLookaheadAtOnce)
{
    load(96000.0, 512);
    ASSERT_TRUE(setLayout(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled()));
    setText("bypass", "On");
    plugin().prepareToPlay(96000.0, 512);
    ASSERT_EQ(hostLatency(), 2);

    auto state = saved();
    setStoredValue(*state, "oversampling", 2);
    setStoredValue(*state, "lookahead", 20);
    restore(*state);
    // 20 ms at 96 kHz are 0.020 * 96000 = 1920 samples. The other 3 go with the restored quality
    // and remain when the lookahead is moved to 5 ms below.
    constexpr int restoredLatency = 3 + 1920;
    EXPECT_EQ(mirl::host::reportedLatency(plugin()), restoredLatency) << "before any latency timer tick";

    // Bypassed, the output is the input delayed by exactly the restored latency once the engine's path change
    // has faded in; offline, the whole bounce takes less than the six timer ticks a moved lookahead waits.
    auto audio = noise(2, 19200, 3);
    // A copy of the input is kept because process() works in place and the output has to be
    // compared with it.
    const juce::AudioBuffer<float> input(audio);
    process(audio, 512);
    EXPECT_EQ(samplesNotDelayedBy(audio, input, restoredLatency, 4800), 0);
    EXPECT_EQ(hostLatency(), restoredLatency);

    // A lookahead moved after the restore still waits until it rests.
    setText("lookahead", "5");
    pumpMessages(100);
    EXPECT_EQ(plugin().getLatencySamples(), restoredLatency);
    // Waits in steps of 50, at most 200 times, and stops as soon as the latency changes, so a slow
    // machine gets time without holding up a fast one.
    for (int waited = 0; waited < 10000 && plugin().getLatencySamples() == restoredLatency; waited += 50)
        pumpMessages(50);
    // Only the lookahead part has moved: 0.005 * 96000 = 480 samples.
    EXPECT_EQ(plugin().getLatencySamples(), 3 + 480);
    plugin().releaseResources();
}

TEST_F(StateTest, ARestoreKeepsOneElementPerParameterAndDropsWhatIsNotOurs)
{
    auto state = saved();
    setStoredValue(*state, "threshold", -20.0);
    // The copies come after the original element, so -20 has to win over fifty times -5, and the
    // next save must fold them into one.
    for (int copy = 0; copy < 50; ++copy)
    {
        auto* repeated = state->createNewChildElement("PARAM");
        repeated->setAttribute("id", "threshold");
        repeated->setAttribute("value", -5.0);
    }
    // This tag differs from the right one only in the case of its last letter. Names are matched
    // exactly, so ratio must stay at 4.0:1 and not become 20.
    auto* damagedTag = state->createNewChildElement("PARAm");
    damagedTag->setAttribute("id", "ratio");
    damagedTag->setAttribute("value", 20.0);
    auto* unknownId = state->createNewChildElement("PARAM");
    unknownId->setAttribute("id", "sidechainGain");
    unknownId->setAttribute("value", 3.0);
    state->createNewChildElement("HOSTNOTE")->addTextElement("take 3");
    state->setAttribute("savedBy", "another program");
    // Additions to an element that is otherwise ours: the element has to survive while the extra
    // attribute and the child are dropped.
    paramElement(*state, "mix")->setAttribute("colourOfTheKnob", "red");
    paramElement(*state, "mix")->createNewChildElement("AUTOMATION");
    restore(*state);
    EXPECT_EQ(param("threshold").getCurrentValueAsText(), "-20.0 dB") << "the first element holds";
    EXPECT_EQ(param("ratio").getCurrentValueAsText(), "4.0:1");

    const auto clean = saved();
    ASSERT_NE(clean, nullptr);
    std::vector<juce::String> seen;
    // Goes through all children, not just those with the right tag, so a stray element that was
    // kept would be caught.
    for (const auto* element : clean->getChildIterator())
    {
        const auto id = element->getStringAttribute("id");
        SCOPED_TRACE(element->getTagName() + " " + id);
        EXPECT_EQ(element->getTagName(), "PARAM");
        EXPECT_NE(ids->find(id), nullptr);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0);
        // The two are the ID and the value, so an attribute carried over from the edited state
        // would make three.
        EXPECT_EQ(element->getNumAttributes(), 2);
        EXPECT_EQ(element->getNumChildElements(), 0);
        seen.push_back(id);
    }
    // The loop has shown that the IDs are known and do not repeat, so an equal count means exactly
    // one element for each parameter.
    EXPECT_EQ((int)seen.size(), plugin().getParameters().size());
    EXPECT_FALSE(clean->hasAttribute("savedBy"));
}

// The validator's state restoration case: a host that randomised the on/off parameters with raw values
// such as 0.568 saves the state, moves everything again and restores; each parameter must read back what
// the host saw before the save.
TEST_F(StateTest, AnOnOffParameterGivenAnyRawValueRestoresToWhatTheHostSaw)
{
    std::vector<juce::AudioProcessorParameter*> onOff;
    for (const char* id : {"auto", "autorelease", "rms", "extkey", "duck"})
        onOff.push_back(&param(id));
    // Adds up all the parameters, not just the switches, so a restore that disturbed another one
    // would show as well.
    const auto sum = [this]
    {
        double total = 0.0;
        for (auto* p : plugin().getParameters())
            total += p->getValue();
        return total;
    };
    for (const int seed : {11, 22, 33, 44, 55})
    {
        SCOPED_TRACE(seed);
        juce::Random random(seed);
        // Sets the raw number directly, where typed text would go through parsing and could not
        // give a switch a value in between.
        for (auto* p : onOff)
            p->setValue(random.nextFloat());
        // Comparing floats exactly is sound here because 0 and 1 have exact representations.
        const auto heldByPlugIn = [&]
        {
            return std::all_of(onOff.begin(), onOff.end(),
                               [](auto* p) { return p->getValue() == 0.0f || p->getValue() == 1.0f; });
        };
        // The snapped values come back through the message loop. Reading them earlier could record
        // a number such as 0.568 as the state before the save, which the restore would not give
        // back.
        for (int waited = 0; waited < 10000 && !heldByPlugIn(); waited += 10)
            pumpMessages(10);
        ASSERT_TRUE(heldByPlugIn()) << "the host learns the value the plug-in took";

        juce::MemoryBlock project;
        plugin().getStateInformation(project);
        std::vector<float> before;
        for (auto* p : onOff)
            before.push_back(p->getValue());
        const double sumBefore = sum();
        // The switches move again with no wait before the restore, so it has to win over values
        // that may still be on their way.
        for (auto* p : onOff)
            p->setValue(random.nextFloat());
        restoreHostState(project);
        EXPECT_NEAR(sum(), sumBefore, 1.0e-6);
        for (size_t i = 0; i < onOff.size(); ++i)
            EXPECT_EQ(onOff[i]->getValue(), before[i]) << onOff[i]->getName(32);
    }
}

// The host prepares and restores from its thread while the plug-in's own message thread runs the latch
// timer: whatever the interleaving, the latency the host reads after a restore is the restored one.
TEST_F(StateTest, PreparationAndRestoresBesideTheLatchTimerNeverLeaveAStaleLatency)
{
    auto fast = saved();
    setStoredValue(*fast, "oversampling", 0);
    setStoredValue(*fast, "lookahead", 0);
    auto deep = saved();
    setStoredValue(*deep, "oversampling", 2);
    setStoredValue(*deep, "lookahead", 5);
    // Both blobs are made before the loop, because hostStateWith() reads the plug-in's state and
    // would otherwise add a save to each round.
    const auto fastBlob = hostStateWith(blobOf(*fast)), deepBlob = hostStateWith(blobOf(*deep));
    // The lookahead of 5 ms at 48 kHz gives 0.005 * 48000 = 240 samples, and the chosen quality
    // adds 4. The other state has neither, hence 0.
    constexpr int fastLatency = 0, deepLatency = 4 + 240;
    plugin().prepareToPlay(48000.0, 512);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Runs for 1500 ms rather than a set number of rounds, so the calls meet the timer at many
    // different moments.
    for (int round = 0; juce::Time::getMillisecondCounterHiRes() - started < 1500.0; ++round)
    {
        // Rounds alternate between 0 and 244 samples, so a latency left over from the round before
        // is wrong in the next one.
        const bool isDeep = round % 2 == 1;
        restoreHostState(isDeep ? deepBlob : fastBlob);
        ASSERT_EQ(mirl::host::reportedLatency(plugin()), isDeep ? deepLatency : fastLatency)
            << "round " << round;
        // Seven is odd, so the preparation falls on both states in turn: round 0 is fast, 7 deep,
        // 14 fast again. It must not bring back an older latency either.
        if (round % 7 == 0)
        {
            plugin().prepareToPlay(48000.0, 512);
            ASSERT_EQ(mirl::host::reportedLatency(plugin()), isDeep ? deepLatency : fastLatency)
                << "round " << round;
        }
    }
    plugin().releaseResources();
}
} // namespace
