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

zelk_mend_end(zelk_mended_vst3_common)
