// Reads each bundle's VST3 factory directly, as a host's scanner does before
// JUCE's hosting layer interprets anything.
#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <juce_core/juce_core.h>

#include <dlfcn.h>

#include <cstring>

using namespace Steinberg;

namespace
{
uint32 fourCharCode (const char (&code)[5])
{
    return ((uint32) (uint8) code[0] << 24) | ((uint32) (uint8) code[1] << 16)
         | ((uint32) (uint8) code[2] << 8) | (uint32) (uint8) code[3];
}

juce::String hexBytes (const TUID id)
{
    return juce::String::toHexString (id, 16, 1).toUpperCase();
}

// The shared library inside a bundle, opened as a host opens it: dlopen, then
// ModuleEntry; the reverse when done.
class OpenedModule
{
public:
    explicit OpenedModule (const juce::String& bundlePath)
    {
        const juce::File bundle (bundlePath);
        const auto library = bundle.getChildFile ("Contents/x86_64-linux")
                                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return;

        using EntryFn = bool (*) (void*);
        if (auto* entry = (EntryFn) dlsym (handle, "ModuleEntry"))
            entered = entry (handle);

        using FactoryFn = IPluginFactory* (*)();
        if (auto* getFactory = (FactoryFn) dlsym (handle, "GetPluginFactory"))
            factory = getFactory();
    }

    ~OpenedModule()
    {
        if (factory != nullptr)
            factory->release();

        if (entered)
            if (auto* exitFn = (bool (*)()) dlsym (handle, "ModuleExit"))
                exitFn();

        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

struct FactoryCase
{
    const char* bundle;
    const char* name;
    const char* subCategories;
    uint32 classFlags;
    char pluginCode[5];
};

const FactoryCase factoryCases[] = {
    { ZELK_CONVERTER_BUNDLE, "Zelk (Beta)",       "Fx|Analyzer|Tools", 0, "Zlk1" },
    { ZELK_SYNTH_BUNDLE,     "Zelk Synth (Beta)", "Instrument|Synth",  2, "Zlk2" },
};
} // namespace

TEST (VST3Factory, OffersTheAudioModuleAndItsControllerWithTheirIdentity)
{
    for (const auto& c : factoryCases)
    {
        SCOPED_TRACE (c.name);
        const OpenedModule module (c.bundle);
        ASSERT_NE (module.handle, nullptr) << dlerror();
        ASSERT_TRUE (module.entered);
        ASSERT_NE (module.factory, nullptr);

        PFactoryInfo factoryInfo;
        ASSERT_EQ (module.factory->getFactoryInfo (&factoryInfo), kResultOk);
        EXPECT_STREQ (factoryInfo.vendor, "Tabrel");
        EXPECT_STREQ (factoryInfo.url, "");
        EXPECT_STREQ (factoryInfo.email, "");
        EXPECT_EQ (factoryInfo.flags, (int32) PFactoryInfo::kUnicode);

        ASSERT_EQ (module.factory->countClasses(), 2);

        IPluginFactory2* factory2 = nullptr;
        ASSERT_EQ (module.factory->queryInterface (IPluginFactory2_iid, (void**) &factory2), kResultOk);
        ASSERT_NE (factory2, nullptr);

        // The framework's two fixed words, then the manufacturer and plug-in codes.
        const struct { const char* category; uint32 word2; } classes[] = {
            { "Audio Module Class",         0x9182FAEB },
            { "Component Controller Class", 0x1234ABCD },
        };

        for (int32 i = 0; i < 2; ++i)
        {
            SCOPED_TRACE (classes[i].category);
            PClassInfo2 info;
            ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);

            EXPECT_STREQ (info.category, classes[i].category);
            EXPECT_STREQ (info.name, c.name);
            EXPECT_EQ (info.cardinality, (int32) PClassInfo::kManyInstances);
            EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
            EXPECT_EQ (info.classFlags, c.classFlags);
            EXPECT_STREQ (info.subCategories, c.subCategories);
            EXPECT_STREQ (info.vendor, "Tabrel");
            EXPECT_STREQ (info.version, "0.1.1");
            // The SDK that this JUCE carries, not a string of our own.
            EXPECT_STREQ (info.sdkVersion, kVstVersionString);

            const FUID expected (0xABCDEF01, classes[i].word2, fourCharCode ("Tabr"), fourCharCode (c.pluginCode));
            EXPECT_TRUE (FUID::fromTUID (info.cid) == expected)
                << "read " << hexBytes (info.cid) << ", expected " << hexBytes (expected.toTUID());

            // Codes in reading order whatever the byte order of the two fixed words.
            EXPECT_EQ (std::memcmp (info.cid + 8, "Tabr", 4), 0);
            EXPECT_EQ (std::memcmp (info.cid + 12, c.pluginCode, 4), 0);

            const auto key = juce::String (c.pluginCode) + (i == 0 ? "-module" : "-controller");
            const auto value = hexBytes (info.cid) + " " + juce::String (info.sdkVersion);
            testing::Test::RecordProperty (key.toStdString(), value.toStdString());
        }

        factory2->release();
    }
}
