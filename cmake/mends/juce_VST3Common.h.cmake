# Mends of juce_audio_processors/format_types/juce_VST3Common.h, included by cmake/JuceMends.cmake.

zelk_mend_begin(juce_audio_processors/format_types/juce_VST3Common.h)
zelk_mend(
[[
            const auto mapping = map[busIndex];
]]
[[
            const auto& mapping = map[busIndex];
]])
# A scratch buffer whose new size failed to allocate was left pointing into
# the memory it had freed, with its old size, so that preparing it again for
# that size did nothing: the next block wrote into freed memory. The new
# buffer is made apart and takes the old one's place only once it exists.
zelk_mend(
[[
    void prepare (int numChannels, int blockSize)
    {
        scratchBuffer.setSize (numChannels, blockSize);
]]
[[
    void prepare (int numChannels, int blockSize)
    {
        ScratchBuffer<FloatType> prepared;
        prepared.setSize (numChannels, blockSize);
        scratchBuffer = std::move (prepared);
]])

# A speaker bit of 63 went through BigInteger's negation of the most negative
# 64-bit integer, which is undefined.
zelk_mend(
[[
    auto channelType = BigInteger (static_cast<int64> (type)).findNextSetBit (0);
]]
[[
    auto channelType = -1;

    for (auto bit = 0; bit < 64 && channelType < 0; ++bit)
        if (((type >> bit) & 1) != 0)
            channelType = bit;
]])

# The buffer mapper maps a stretch of the host's block, from startSample for
# numSamples, so that the wrapper can play a block longer than the scratch
# channels hold in pieces.
zelk_mend(
[[
    AudioBuffer<FloatType> getMappedBuffer (Steinberg::Vst::ProcessData& data,
                                            const std::vector<DynamicChannelMapping>& inputMap,
                                            const std::vector<DynamicChannelMapping>& outputMap)
    {
]]
[[
    AudioBuffer<FloatType> getMappedBuffer (Steinberg::Vst::ProcessData& data,
                                            const std::vector<DynamicChannelMapping>& inputMap,
                                            const std::vector<DynamicChannelMapping>& outputMap,
                                            int startSample, int numSamples)
    {
]])

zelk_mend(
[[
            return getBlankBuffer (usedChannels, (int) data.numSamples);

        setUpInputChannels (data, (size_t) vstInputs, scratchBuffer, inputMap,  channels);
]]
[[
            return getBlankBuffer (usedChannels, numSamples);

        setUpInputChannels (data, (size_t) vstInputs, scratchBuffer, inputMap,  channels, startSample, numSamples);
]])

zelk_mend(
[[
        return { channelPtr, (int) channels.size(), (int) data.numSamples };
]]
[[
        return { channelPtr, (int) channels.size(), numSamples };
]])

zelk_mend(
[[
                                    const std::vector<DynamicChannelMapping>& map,
                                    std::vector<FloatType*>& channels)
]]
[[
                                    const std::vector<DynamicChannelMapping>& map,
                                    std::vector<FloatType*>& channels,
                                    int startSample, int numSamples)
]])

zelk_mend(
[[
                                                 busPtr[channelIndex],
                                                 (size_t) data.numSamples);
]]
[[
                                                 busPtr[channelIndex] + startSample,
                                                 (size_t) numSamples);
]])

zelk_mend(
[[
                    FloatVectorOperations::clear (channels[originalSize + channelIndex], (size_t) data.numSamples);
]]
[[
                    FloatVectorOperations::clear (channels[originalSize + channelIndex], (size_t) numSamples);
]])

zelk_mend(
[[
                          Steinberg::Vst::ProcessData& hostData)
        : buffer (mapperData.getMappedBuffer (hostData, *inputMapIn, *outputMapIn)),
          outputMap (outputMapIn),
          data (hostData)
    {}

    ClientRemappedBuffer (ClientBufferMapper& mapperIn, Steinberg::Vst::ProcessData& hostData)
        : ClientRemappedBuffer (mapperIn.getData (detail::Tag<FloatType>{}),
                                &mapperIn.getInputMap(),
                                &mapperIn.getOutputMap(),
                                hostData)
    {}
]]
[[
                          Steinberg::Vst::ProcessData& hostData,
                          int startSampleIn, int numSamplesIn)
        : buffer (mapperData.getMappedBuffer (hostData, *inputMapIn, *outputMapIn, startSampleIn, numSamplesIn)),
          outputMap (outputMapIn),
          data (hostData),
          startSample (startSampleIn),
          numSamples (numSamplesIn)
    {}

    ClientRemappedBuffer (ClientBufferMapper& mapperIn, Steinberg::Vst::ProcessData& hostData,
                          int startSampleIn, int numSamplesIn)
        : ClientRemappedBuffer (mapperIn.getData (detail::Tag<FloatType>{}),
                                &mapperIn.getInputMap(),
                                &mapperIn.getOutputMap(),
                                hostData,
                                startSampleIn,
                                numSamplesIn)
    {}
]])

zelk_mend(
[[
                        FloatVectorOperations::copy (hostChannel, buffer.getReadPointer ((int) juceChannel), (size_t) data.numSamples);
]]
[[
                        FloatVectorOperations::copy (hostChannel + startSample, buffer.getReadPointer ((int) juceChannel), (size_t) numSamples);
]])

zelk_mend(
[[
                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);
]]
[[
                        FloatVectorOperations::clear (hostChannel + startSample, (size_t) numSamples);
]])

zelk_mend(
[[
                    FloatVectorOperations::clear (ptr, (int) data.numSamples);
]]
[[
                    FloatVectorOperations::clear (ptr + startSample, numSamples);
]])

zelk_mend(
[[
    const std::vector<DynamicChannelMapping>* outputMap = nullptr;
    Steinberg::Vst::ProcessData& data;
]]
[[
    const std::vector<DynamicChannelMapping>* outputMap = nullptr;
    Steinberg::Vst::ProcessData& data;
    int startSample = 0, numSamples = 0;
]])

# The channel maps change at once when setBusArrangements takes an arrangement
# (or, before, when it refused one), while the scratch buffers that process
# maps the host's channels into are made only by the next prepare: a block in
# between (a host whose audio thread runs one more block while it renegotiates
# the buses, or one that plays on without activating again) wrote into
# channels the buffers did not have, into freed memory. The mapper remembers
# the arrangement its buffers were prepared for, and the wrapper plays no
# block while the maps hold another (see process in the wrapper's mends).
zelk_mend(
[[
    AudioChannelSet getAudioChannelSet() const { return set; }
]]
[[
    const AudioChannelSet& getAudioChannelSet() const { return set; }
]])

zelk_mend(
[[
        floatData .prepare (numChannels, blockSize);
        doubleData.prepare (numChannels, blockSize);
    }
]]
[[
        // Nothing counts as prepared until both buffers are, should either fail.
        prepared = false;
        floatData .prepare (numChannels, blockSize);
        doubleData.prepare (numChannels, blockSize);

        const auto setsOf = [] (const std::vector<DynamicChannelMapping>& map)
        {
            std::vector<AudioChannelSet> sets;

            for (const auto& mapping : map)
                sets.push_back (mapping.getAudioChannelSet());

            return sets;
        };

        preparedInputs = setsOf (inputMap);
        preparedOutputs = setsOf (outputMap);
        prepared = true;
    }

    // Whether the scratch buffers were last prepared for the arrangement that
    // the channel maps hold now. Which buses the host or the processor has
    // switched on does not matter: the buffers hold every bus's channels.
    bool isPreparedForCurrentLayout() const noexcept
    {
        const auto matches = [] (const std::vector<DynamicChannelMapping>& map, const std::vector<AudioChannelSet>& sets)
        {
            return map.size() == sets.size()
                && std::equal (map.begin(), map.end(), sets.begin(),
                               [] (const DynamicChannelMapping& mapping, const AudioChannelSet& set)
                               {
                                   return mapping.getAudioChannelSet() == set;
                               });
        };

        return prepared && matches (inputMap, preparedInputs) && matches (outputMap, preparedOutputs);
    }
]])

zelk_mend(
[[
    std::vector<DynamicChannelMapping> inputMap;
    std::vector<DynamicChannelMapping> outputMap;
};
]]
[[
    std::vector<DynamicChannelMapping> inputMap;
    std::vector<DynamicChannelMapping> outputMap;

    // The arrangement that the scratch buffers were last prepared for.
    std::vector<AudioChannelSet> preparedInputs, preparedOutputs;
    bool prepared = false;
};
]])

# A null array of buses with a count, or a count below zero, was walked from
# null or backwards. The wrapper refuses such a block before it gets here
# (see process in the wrapper's mends); here, such buses count as none.
# Likewise a bus's channel array was walked for a channel count below zero,
# backwards from its start or from null: the buses that count end before the
# first such bus, as they end before one whose channels were not passed.
zelk_mend(
[[
static int countValidBuses (Steinberg::Vst::AudioBusBuffers* buffers, int32 num)
{
]]
[[
static int countValidBuses (Steinberg::Vst::AudioBusBuffers* buffers, int32 num)
{
    if (buffers == nullptr || num <= 0)
        return 0;

]])

zelk_mend(
[[
        return getAudioBusPointer (detail::Tag<FloatType>{}, buf) == nullptr && buf.numChannels > 0;
]]
[[
        return (getAudioBusPointer (detail::Tag<FloatType>{}, buf) == nullptr && buf.numChannels > 0) || buf.numChannels < 0;
]])

# A data event's bytes were copied from wherever the event pointed, also from
# null, and a size beyond what an int holds went negative, or overflowed when
# the message's two framing bytes were added. Such an event makes no message.
zelk_mend(
[[
            case Steinberg::Vst::Event::kDataEvent:
                return MidiMessage::createSysExMessage (e.data.bytes, (int) e.data.size);
]]
[[
            case Steinberg::Vst::Event::kDataEvent:
                if (e.data.bytes == nullptr || e.data.size > (Steinberg::uint32) std::numeric_limits<int>::max() - 2)
                    return {};

                return MidiMessage::createSysExMessage (e.data.bytes, (int) e.data.size);
]])

zelk_mend_end(zelk_mended_vst3_common)
