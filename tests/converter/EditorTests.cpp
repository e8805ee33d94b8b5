// The converter's window: layout, pitch read-out, device chooser and the
// bindings between widgets and parameters.
#include "EditorTestSupport.h"
#include "FakeMidiOutputPorts.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Children back to front, as the window adds them.
enum Child
{
    // Values are positions in the editor's child list, so child (index) and getChildComponent
    // (index) reach the widget the window added at that place; numOwnChildren is also the position
    // of the corner resizer that comes after them.
    title, subtitle, note, status, deviceBox, deviceLabel,
    sensitivitySlider, gateSlider, transposeSlider, channelSlider, velocityValueSlider,
    sensitivityLabel, gateLabel, transposeLabel, channelLabel, velocityButton,
    numOwnChildren
};

// The fixture builds the processor on a FakeMidiOutputPorts that records opens, closes and sends
// in the shared log, and opens the editor when a test asks for it. The default list puts an
// unnamed port between A and B, so every chooser test also covers unnamed entries being left out.
struct EditorTest : public EditorFixture<ZelkAudioProcessor, ZelkAudioProcessorEditor>
{
    // Both the test and the ports hold this log, so the recorded events stay readable after the
    // processor and its ports are gone.
    std::shared_ptr<FakePortLog> log = std::make_shared<FakePortLog>();
    // Points into the ports object that the processor owns. It is only valid while that processor
    // lives, and each makeProcessor replaces it.
    FakeMidiOutputPorts* ports = nullptr;

    void SetUp() override { makeProcessor ({ { "A", "id-a" }, { "", "id-unnamed" }, { "B", "id-b" } }); }

    void TearDown() override
    {
        // The editor is destroyed before the processor it was built on.
        editor.reset();
        processor.reset();
    }

    void makeProcessor (std::vector<FakeMidiOutputPorts::Device> devices)
    {
        // Any open editor belongs to the old processor, so it goes before that processor is
        // replaced.
        editor.reset();
        auto p = std::make_unique<FakeMidiOutputPorts> (std::move (devices), log);
        // The pointer is taken before the move, because p is empty afterwards.
        ports = p.get();
        processor = std::make_unique<ZelkAudioProcessor> (std::move (p));
    }

    juce::ComboBox& box() { return child<juce::ComboBox> (deviceBox); }

    // Calls the timer callback directly, so a test decides exactly how many refreshes happen and
    // never waits on the real 50 ms timer.
    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    void showPitch (double frequency)
    {
        // Stores the frequency and then the flag. One tick then lets the editor read both and
        // update its labels.
        processor->currentFrequency = frequency;
        processor->hasPitch = true;
        tick();
    }

    // Each item becomes "text=id", for example "B=4", so one comparison checks names, order and
    // item IDs together.
    std::vector<juce::String> boxItems()
    {
        std::vector<juce::String> items;
        for (int i = 0; i < box().getNumItems(); ++i)
            items.push_back (box().getItemText (i) + "=" + juce::String (box().getItemId (i)));
        return items;
    }

    // Keeps only the kinds, in log order. Where the identifier matters, tests check it separately.
    std::vector<FakePortEvent::Kind> portEvents()
    {
        std::vector<FakePortEvent::Kind> kinds;
        for (auto& e : log->all())
            kinds.push_back (e.kind);
        return kinds;
    }
};

//==============================================================================
TEST_F (EditorTest, ChildrenStandInOrderWithTheirTextsAndLooks)
{
    openEditor();

    // The corner resizer is one child more than the window's own widgets and sits last, in front
    // of them.
    ASSERT_EQ (editor->getNumChildComponents(), numOwnChildren + 1);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (numOwnChildren)), nullptr)
        << "the corner resizer stays in front";

    const std::pair<int, const char*> texts[] = {
        { title, "Zelk" }, { subtitle, "audio to MIDI" }, { note, "--" }, { status, "Listening..." },
        { deviceLabel, "MIDI Output Device" }, { sensitivityLabel, "Sensitivity" },
        { gateLabel, "Gate Threshold (dB)" }, { transposeLabel, "Transpose (st)" }, { channelLabel, "MIDI Channel" },
    };
    for (auto& [index, text] : texts)
        EXPECT_EQ (label (index).getText(), juce::String (text)) << "child " << index;

    // expectParameterSliderLook also gets the index, so a failure names the slider.
    for (int index : { sensitivitySlider, gateSlider, transposeSlider, channelSlider, velocityValueSlider })
        expectParameterSliderLook (child<juce::Slider> (index), index);

    EXPECT_EQ (child<juce::ToggleButton> (velocityButton).getButtonText(), "Fixed Velocity");

    EXPECT_EQ (label (title).getFont(), juce::Font (24.0f, juce::Font::bold));
    EXPECT_EQ (label (subtitle).getFont(), juce::Font (13.0f, juce::Font::plain));
    EXPECT_EQ (label (note).getFont(), juce::Font (40.0f, juce::Font::bold));
    EXPECT_EQ (label (note).getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (label (status).getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (label (title).getJustificationType(), juce::Justification::centredLeft);
    for (int index : { subtitle, status })
        EXPECT_EQ (label (index).findColour (juce::Label::textColourId), juce::Colours::grey) << "child " << index;
    EXPECT_NE (label (title).findColour (juce::Label::textColourId), juce::Colours::grey);

    // The window opens at 420 x 490, and the constrainer is expected to allow 360 x 450 up to 700
    // x 700. These are the three sizes the layout test sets.
    EXPECT_EQ (editor->getWidth(), 420);
    EXPECT_EQ (editor->getHeight(), 490);
    EXPECT_TRUE (editor->isResizable());
    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (sizeLimits (*limits), Rect (360, 450, 700, 700));
    EXPECT_TRUE (editor->isTimerRunning());
    // At 50 ms per tick, the relisting on every sixtieth tick comes about every three seconds.
    EXPECT_EQ (editor->getTimerInterval(), 50);
}

//==============================================================================
struct LayoutCase
{
    int width, height;
    std::vector<std::pair<int, Rect>> rects;
    int emptyRest; // below the last row, inside the margin
};

TEST_F (EditorTest, LayoutAtInitialMinimumAndMaximumSize)
{
    // Worked at 420 x 490: a 16-pixel margin leaves 388 wide, labels take 140, and controls take
    // the other 248 from x 156. The header rows stack from y 16 at heights 32, 24, 56 and 20,
    // ending at 156. After a 16-pixel gap the device row starts at 172, the sensitivity row 16
    // later at 212, and then a row every 32 (24 high plus 8) down to the velocity row, which ends
    // at 364. So only widths change with size, and the rest is 490 - 16 - 364 = 110.
    const LayoutCase cases[] = {
        { 420, 490,
          { { title, { 16, 16, 388, 32 } }, { subtitle, { 16, 48, 388, 24 } },
            { note, { 16, 80, 388, 56 } }, { status, { 16, 136, 388, 20 } },
            { deviceLabel, { 16, 172, 140, 24 } }, { deviceBox, { 156, 172, 248, 24 } },
            { sensitivityLabel, { 16, 212, 140, 24 } }, { sensitivitySlider, { 156, 212, 248, 24 } },
            { gateLabel, { 16, 244, 140, 24 } }, { gateSlider, { 156, 244, 248, 24 } },
            { transposeLabel, { 16, 276, 140, 24 } }, { transposeSlider, { 156, 276, 248, 24 } },
            { channelLabel, { 16, 308, 140, 24 } }, { channelSlider, { 156, 308, 248, 24 } },
            { velocityButton, { 16, 340, 140, 24 } }, { velocityValueSlider, { 156, 340, 248, 24 } } },
          110 },
        { 360, 450,
          { { title, { 16, 16, 328, 32 } }, { subtitle, { 16, 48, 328, 24 } },
            { note, { 16, 80, 328, 56 } }, { status, { 16, 136, 328, 20 } },
            { deviceLabel, { 16, 172, 140, 24 } }, { deviceBox, { 156, 172, 188, 24 } },
            { sensitivityLabel, { 16, 212, 140, 24 } }, { sensitivitySlider, { 156, 212, 188, 24 } },
            { gateLabel, { 16, 244, 140, 24 } }, { gateSlider, { 156, 244, 188, 24 } },
            { transposeLabel, { 16, 276, 140, 24 } }, { transposeSlider, { 156, 276, 188, 24 } },
            { channelLabel, { 16, 308, 140, 24 } }, { channelSlider, { 156, 308, 188, 24 } },
            { velocityButton, { 16, 340, 140, 24 } }, { velocityValueSlider, { 156, 340, 188, 24 } } },
          70 },
        { 700, 700,
          { { title, { 16, 16, 668, 32 } }, { subtitle, { 16, 48, 668, 24 } },
            { note, { 16, 80, 668, 56 } }, { status, { 16, 136, 668, 20 } },
            { deviceLabel, { 16, 172, 140, 24 } }, { deviceBox, { 156, 172, 528, 24 } },
            { sensitivityLabel, { 16, 212, 140, 24 } }, { sensitivitySlider, { 156, 212, 528, 24 } },
            { gateLabel, { 16, 244, 140, 24 } }, { gateSlider, { 156, 244, 528, 24 } },
            { transposeLabel, { 16, 276, 140, 24 } }, { transposeSlider, { 156, 276, 528, 24 } },
            { channelLabel, { 16, 308, 140, 24 } }, { channelSlider, { 156, 308, 528, 24 } },
            { velocityButton, { 16, 340, 140, 24 } }, { velocityValueSlider, { 156, 340, 528, 24 } } },
          320 },
    };

    openEditor();

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setSize (c.width, c.height);
        // Each case must list one rect per own child, so expectChildBounds cannot pass by leaving
        // a widget out.
        ASSERT_EQ (c.rects.size(), (size_t) numOwnChildren);

        expectChildBounds (*editor, c.rects);

        // No row grows with the window, so the empty space is the height minus the bottom margin
        // minus 364.
        EXPECT_EQ (c.height - 16 - editor->getChildComponent (velocityButton)->getBottom(), c.emptyRest);
    }
}

TEST_F (EditorTest, WindowSmallerThanItsLimitsFillsRowsFromTheTop)
{
    openEditor();
    // The expected widths show that setSize takes 150 x 200 as given, far below the 360 x 450
    // minimum.
    editor->setSize (150, 200);

    expectNoNegativeSizes (*editor, numOwnChildren);

    // Inside the margins the window is 168 tall. Title, subtitle, note and status keep their full
    // 132, which leaves 36. Of that, the device row gets 12 and the rows after it get nothing, and
    // no height goes negative.
    const std::pair<int, int> heights[] = {
        { title, 32 }, { subtitle, 24 }, { note, 56 }, { status, 20 }, { deviceLabel, 12 }, { deviceBox, 12 },
        { sensitivityLabel, 0 }, { sensitivitySlider, 0 }, { channelLabel, 0 }, { velocityButton, 0 }, { velocityValueSlider, 0 },
    };
    for (auto& [index, height] : heights)
        EXPECT_EQ (editor->getChildComponent (index)->getHeight(), height) << "child " << index;

    // 118 pixels inside the margins: each label takes the whole row, its control nothing.
    for (auto [labelIndex, controlIndex] : { std::pair { deviceLabel, deviceBox }, { sensitivityLabel, sensitivitySlider },
                                             { velocityButton, velocityValueSlider } })
    {
        EXPECT_EQ (editor->getChildComponent (labelIndex)->getWidth(), 118) << "child " << labelIndex;
        EXPECT_EQ (editor->getChildComponent (controlIndex)->getWidth(), 0) << "child " << controlIndex;
    }
}

//==============================================================================
TEST_F (EditorTest, ReadOutShowsNoteFrequencyAndCents)
{
    struct Row { double frequency; const char* noteText; const char* statusText; };
    // The expected texts follow note = round (69 + 12·log2 (f / 440)), with the cents measured
    // from that note. For 100 Hz: 69 - 25.65 = 43.35, which gives G2 and +35c. The last two rows
    // sit on the half-semitone edge. 452.9 Hz gives 69.5003, which rounds up to A#4 at -50c.
    // 226.44 Hz gives 57.4995, which stays A3 at +50c. The frequency shows one decimal and two
    // spaces before the cents.
    const Row rows[] = {
        { 440.0, "A4", "440.0 Hz  (+0c)" },
        { 435.0, "A4", "435.0 Hz  (-20c)" },
        { 445.0, "A4", "445.0 Hz  (+20c)" },
        { 261.63, "C4", "261.6 Hz  (+0c)" },
        { 100.0, "G2", "100.0 Hz  (+35c)" },
        { 82.41, "E2", "82.4 Hz  (+0c)" },
        { 43.07, "F1", "43.1 Hz  (-23c)" },
        { 27.5, "A0", "27.5 Hz  (+0c)" },
        { 452.9, "A#4", "452.9 Hz  (-50c)" },
        { 226.44, "A3", "226.4 Hz  (+50c)" },
    };

    openEditor();

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.frequency);
        // Each row sets the flag and the frequency afresh, so the rows do not depend on each
        // other.
        showPitch (row.frequency);
        EXPECT_EQ (label (note).getText(), juce::String (row.noteText));
        EXPECT_EQ (label (status).getText(), juce::String (row.statusText));
    }
}

TEST_F (EditorTest, NoPitchShowsListeningAgainAfterAPitch)
{
    openEditor();
    showPitch (440.0);
    ASSERT_EQ (label (note).getText(), "A4");

    processor->hasPitch = false; // the frequency is left as it was: the flag decides
    tick();

    EXPECT_EQ (label (note).getText(), "--");
    EXPECT_EQ (label (status).getText(), "Listening...");
}

TEST_F (EditorTest, FlagWithAFrequencyThatHasNoNoteReadsAsNoPitch)
{
    // Non-finite, non-positive and tiny values give no note. For 7.9 Hz the formula gives 69 +
    // 12·log2 (7.9 / 440) ≈ -0.59, which rounds below the named range.
    const double unusable[] = {
        0.0, -440.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
        7.9,  // just below note 0 (about 7.943 Hz): note -1
        1.0,  // note -36
    };

    openEditor();

    for (double f : unusable)
    {
        SCOPED_TRACE (f);
        // A good A4 is shown first, so each case sees the read-out go back to its no-pitch texts
        // rather than just stay there.
        showPitch (440.0);
        showPitch (f);
        EXPECT_EQ (label (note).getText(), "--");
        EXPECT_EQ (label (status).getText(), "Listening...");
    }

    // The lowest note that has a name still shows.
    showPitch (8.1758);
    // 8.1758 Hz is about MIDI note 0, so it reads C-1 at +0c.
    EXPECT_EQ (label (note).getText(), "C-1");
    EXPECT_EQ (label (status).getText(), "8.2 Hz  (+0c)");
}

TEST (EditorNoteName, NamesCarrySharpsAndTheOctave)
{
    // The expected names fit octave = n / 12 - 1 with the letter from n % 12. So 11 gives B-1, 0
    // gives C-1, and 135 (11 × 12 + 3) gives D#10, above the MIDI range. Any negative number gives
    // "--".
    const std::pair<int, const char*> cases[] = {
        { 60, "C4" }, { 61, "C#4" }, { 69, "A4" }, { 21, "A0" }, { 12, "C0" }, { 11, "B-1" },
        { 0, "C-1" }, { 127, "G9" }, { 135, "D#10" }, { -1, "--" }, { -13, "--" },
    };

    for (auto& [n, name] : cases)
        EXPECT_EQ (ZelkAudioProcessorEditor::noteName (n), juce::String (name)) << n;
}

//==============================================================================
TEST_F (EditorTest, ChooserListsNamedDevicesByPositionAndFollowsTheProcessor)
{
    // The item ID is the device position + 2, None is 1, and unnamed devices get no item. So
    // position 1 (the unnamed one) leaves nothing selected (ID 0, empty text), position 2 (B)
    // shows ID 4, and -1 shows None.
    const std::pair<int, int> shownForPosition[] = { { 1, 0 }, { 2, 4 }, { -1, 1 } };

    for (auto [position, shownId] : shownForPosition)
    {
        SCOPED_TRACE (position);
        processor->setMidiOutputDevice (position);
        ASSERT_EQ (processor->getMidiOutputDeviceIndex(), position);

        // The device is set before the editor opens, so the first selection comes from the
        // processor's stored position.
        openEditor();
        EXPECT_EQ (boxItems(), (std::vector<juce::String> { "None=1", "A=2", "B=4" }));
        EXPECT_EQ (box().getSelectedId(), shownId);
        // With ID 0 the box text is empty; otherwise it is the text of the selected item.
        EXPECT_EQ (box().getText(), shownId == 0 ? "" : box().getItemText (box().indexOfItemId (shownId)));
    }
}

TEST_F (EditorTest, PickingADeviceSelectsItsPosition)
{
    processor->setMidiOutputDevice (0);
    openEditor();
    // Position 0 is opened before the editor and the log is then cleared, so only events caused by
    // the chooser are counted.
    log->clear();

    // ID 4 maps to position 2 (B). The new port opens before the port at position 0 closes, and
    // the one opened is id-b.
    box().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 2);
    EXPECT_EQ (portEvents(), (std::vector { FakePortEvent::Kind::open, FakePortEvent::Kind::close }));
    EXPECT_EQ (log->all().front().identifier, "id-b");

    log->clear();
    box().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_TRUE (log->all().empty()) << "picking the shown item again calls nothing";

    // None (ID 1) maps to -1: the old port closes and nothing opens.
    box().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), -1);
    EXPECT_EQ (portEvents(), (std::vector { FakePortEvent::Kind::close }));
}

TEST_F (EditorTest, EverySixtiethTickRelistsDevicesWithoutSelectingOne)
{
    processor->setMidiOutputDevice (2);
    openEditor();
    log->clear();
    // The listing count is taken at open, so the check after 59 ticks shows that no relisting
    // happened before the sixtieth.
    const int listingsAtOpen = ports->listings;

    // A new port appears and the one before B goes: B's position is now 1.
    ports->devices = { { "A", "id-a" }, { "B", "id-b" }, { "C", "id-c" } };

    tick (59);
    EXPECT_EQ (ports->listings, listingsAtOpen);
    EXPECT_EQ (boxItems(), (std::vector<juce::String> { "None=1", "A=2", "B=4" }));
    EXPECT_EQ (box().getSelectedId(), 4);

    // On the sixtieth tick the list is rebuilt: B moves to ID 3 and C takes ID 4. The selection
    // follows the processor's unchanged position 2, not the device that was picked.
    tick();
    EXPECT_EQ (boxItems(), (std::vector<juce::String> { "None=1", "A=2", "B=3", "C=4" }));
    EXPECT_EQ (box().getSelectedId(), 4) << "the stored position 2 now names C";
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 2);

    ports->devices = { { "A", "id-a" } };
    // The next relist comes 60 ticks after the previous one, so after 59 more the box still holds
    // four items.
    tick (59);
    EXPECT_EQ (box().getNumItems(), 4);

    tick();
    EXPECT_EQ (boxItems(), (std::vector<juce::String> { "None=1", "A=2" }));
    EXPECT_EQ (box().getSelectedId(), 0) << "no item carries the stored position";

    EXPECT_TRUE (log->all().empty()) << "a refresh never opens or closes a port";
    // The processor keeps position 2 even though no device is there now. Relisting only changes
    // what the box shows.
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 2);
}

TEST_F (EditorTest, NoDevicesLeavesNoneAlone)
{
    // With no devices only None is listed. The stored position is -1, so None is selected.
    makeProcessor ({});
    openEditor();
    EXPECT_EQ (boxItems(), (std::vector<juce::String> { "None=1" }));
    EXPECT_EQ (box().getSelectedId(), 1);
}

//==============================================================================
TEST_F (EditorTest, WidgetsAndParametersMoveEachOther)
{
    // Each slider starts at its parameter's default. Moving it writes the raw value, and
    // automating the parameter through the processor's tree moves the slider back. The picked and
    // automated values lie inside each parameter's range.
    struct Binding { int index; const char* id; double initial; double picked; float automated; };
    const Binding sliders[] = {
        { sensitivitySlider, "sensitivity", 0.5, 0.25, 0.75f },
        { gateSlider, "gateThresholdDb", -40.0, -20.0, -55.0f },
        { transposeSlider, "transpose", 0.0, 7.0, -12.0f },
        { channelSlider, "midiChannel", 1.0, 5.0, 16.0f },
        { velocityValueSlider, "fixedVelocityValue", 100.0, 64.0, 1.0f },
    };

    openEditor();

    for (auto& b : sliders)
    {
        SCOPED_TRACE (b.id);
        auto& slider = child<juce::Slider> (b.index);
        EXPECT_DOUBLE_EQ (slider.getValue(), b.initial);

        // The notification is synchronous, so the parameter has already changed when raw reads it.
        slider.setValue (b.picked, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (raw (b.id), (float) b.picked);

        // No tick is called, so the slider must follow the parameter on its own.
        automate (processor->apvts, b.id, b.automated);
        EXPECT_FLOAT_EQ ((float) slider.getValue(), b.automated);
    }

    auto& toggle = child<juce::ToggleButton> (velocityButton);
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_TRUE (child<juce::Slider> (velocityValueSlider).isEnabled()) << "the value stays movable with the toggle off";

    // The toggle writes 1 when on, and automating 0 turns it off again.
    toggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (raw ("fixedVelocity"), 1.0f);

    automate (processor->apvts, "fixedVelocity", 0.0f);
    EXPECT_FALSE (toggle.getToggleState());
}

// Text with no number in a value box keeps the parameter's value and shows it
// again, and a slider takes no NaN from elsewhere either; no value outside 0
// to 1, NaN least of all, is announced to the host.
TEST_F (EditorTest, ValueBoxesTakeOnlyNumbers)
{
    expectValueBoxesTakeOnlyNumbers ({
        { sensitivitySlider, "sensitivity" }, { gateSlider, "gateThresholdDb" }, { transposeSlider, "transpose" },
        { channelSlider, "midiChannel" }, { velocityValueSlider, "fixedVelocityValue" },
    });
}

TEST_F (EditorTest, ClosingAndReopeningLeavesTheProcessorAsItWas)
{
    processor->setMidiOutputDevice (2);
    // The device position, a transpose of 5 and a live read-out are set before the snapshot, so
    // each could show a change if opening, ticking or closing the editor touched it. The log is
    // cleared so that any port event during the rounds shows up.
    processor->apvts.getParameter ("transpose")->setValueNotifyingHost (processor->apvts.getParameter ("transpose")->convertTo0to1 (5.0f));
    processor->currentFrequency = 440.0;
    processor->hasPitch = true;
    log->clear();

    juce::MemoryBlock before;
    processor->getStateInformation (before);

    // Two rounds, so a second editor on the same processor also starts from the stored state. The
    // 60 ticks in each round include one device relist.
    for (int round = 0; round < 2; ++round)
    {
        openEditor();
        EXPECT_EQ (child<juce::Slider> (transposeSlider).getValue(), 5.0);
        EXPECT_EQ (box().getSelectedId(), 4);
        tick (60);
        editor.reset();
    }

    juce::MemoryBlock after;
    processor->getStateInformation (after);
    EXPECT_EQ (after, before);
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 2);
    EXPECT_TRUE (log->all().empty());
    EXPECT_TRUE (processor->hasPitch.load());
    EXPECT_EQ (processor->currentFrequency.load(), 440.0);
}

//==============================================================================
// The system's own ports through JUCE's MIDI output (ALSA on Linux, the
// Windows MIDI API on Windows). A test machine may have none at all: then the
// chooser offers only "None", and no choice or restored state opens anything.
TEST_F (EditorTest, SystemPortsAreListedAfterNoneAndOnlyAListedPortCanOpen)
{
    editor.reset();
    // A processor built with its default constructor; the test expects its device names to match
    // JUCE's system list.
    processor = std::make_unique<ZelkAudioProcessor>();
    const auto devices = juce::MidiOutput::getAvailableDevices();
    // Records the number of system outputs with the test result, since what follows depends on it.
    RecordProperty ("systemMidiOutputs", devices.size());

    juce::StringArray names;
    std::vector<juce::String> items { "None=1" };
    // The processor's names keep empty entries in their places, while the chooser leaves them out.
    // So item IDs stay position + 2 even where there are gaps.
    for (int i = 0; i < devices.size(); ++i)
    {
        names.add (devices[i].name);
        if (devices[i].name.isNotEmpty())
            items.push_back (devices[i].name + "=" + juce::String (i + 2));
    }

    EXPECT_EQ (processor->getMidiOutputDeviceNames(), names);
    openEditor();
    EXPECT_EQ (boxItems(), items);
    EXPECT_EQ (box().getSelectedId(), 1);

    // Both -1 and one past the last position leave no device open. With no devices these two
    // values are -1 and 0.
    for (int index : { -1, devices.size() })
    {
        processor->setMidiOutputDevice (index);
        EXPECT_EQ (processor->getMidiOutputDeviceIndex(), -1) << index;
    }

    if (! devices.isEmpty())
    {
        // A real port may refuse to open; then nothing is open.
        processor->setMidiOutputDevice (0);
        const int opened = processor->getMidiOutputDeviceIndex();
        EXPECT_TRUE (opened == 0 || opened == -1) << opened;
        processor->setMidiOutputDevice (-1);
    }

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("midiOutputDeviceIdentifier", "<none>"), "");

    // A project saved with a port that this machine does not have.
    xml->setAttribute ("midiOutputDeviceIdentifier", "a port that is not here");
    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (*xml, saved);
    // Restoring an identifier that no listed port has leaves no device selected.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), -1);

    // A full relist afterwards still shows the same items, with None selected.
    tick (60);
    EXPECT_EQ (boxItems(), items);
    EXPECT_EQ (box().getSelectedId(), 1);
}
} // namespace
