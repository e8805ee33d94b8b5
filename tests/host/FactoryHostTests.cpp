// Reads each bundle's VST3 factory directly, as a host's scanner does before
// JUCE's hosting layer interprets anything.
#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include "PluginHost.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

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

// The library inside a bundle, opened as a host opens it: LoadLibraryW, then
// InitDll on Windows; dlopen, then ModuleEntry on Linux; the reverse when done.
// juce::DynamicLibrary makes exactly those calls for the library itself.
class OpenedModule
{
public:
    explicit OpenedModule (const juce::String& bundlePath)
    {
        if (! library.open (host::libraryInBundle (bundlePath).getFullPathName()))
        {
           #if JUCE_WINDOWS
            error = "LoadLibraryW failed with error " + juce::String ((int) GetLastError());
           #else
            error = dlerror();
           #endif
            return;
        }

       #if JUCE_WINDOWS
        if (auto* init = (bool (*)()) library.getFunction ("InitDll"))
            entered = init();
       #else
        if (auto* entry = (bool (*) (void*)) library.getFunction ("ModuleEntry"))
            entered = entry (library.getNativeHandle());
       #endif

        using FactoryFn = IPluginFactory* (*)();
        if (auto* getFactory = (FactoryFn) library.getFunction ("GetPluginFactory"))
            factory = getFactory();
    }

    // The library itself is closed after this.
    ~OpenedModule()
    {
        if (factory != nullptr)
            factory->release();

       #if JUCE_WINDOWS
        const char* exitName = "ExitDll";
       #else
        const char* exitName = "ModuleExit";
       #endif

        if (entered)
            if (auto* exitFn = (bool (*)()) library.getFunction (exitName))
                exitFn();
    }

    juce::DynamicLibrary library;
    bool entered = false;
    IPluginFactory* factory = nullptr;
    juce::String error;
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
        ASSERT_NE (module.library.getNativeHandle(), nullptr) << module.error;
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

        // The framework's two fixed words, then the manufacturer and plug-in
        // codes. Windows keeps COM's layout of the bytes: the first word and
        // the two halves of the second stand little-endian.
        const struct { const char* category; uint32 word2; const char* firstBytes; } classes[] = {
           #if JUCE_WINDOWS
            { "Audio Module Class",         0x9182FAEB, "01 EF CD AB 82 91 EB FA" },
            { "Component Controller Class", 0x1234ABCD, "01 EF CD AB 34 12 CD AB" },
           #else
            { "Audio Module Class",         0x9182FAEB, "AB CD EF 01 91 82 FA EB" },
            { "Component Controller Class", 0x1234ABCD, "AB CD EF 01 12 34 AB CD" },
           #endif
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
            EXPECT_EQ (hexBytes (info.cid), juce::String (classes[i].firstBytes) + " 54 61 62 72 "
                                                + juce::String::toHexString (c.pluginCode, 4, 1).toUpperCase());

            const auto key = juce::String (c.pluginCode) + (i == 0 ? "-module" : "-controller");
            const auto value = hexBytes (info.cid) + " " + juce::String (info.sdkVersion);
            testing::Test::RecordProperty (key.toStdString(), value.toStdString());
        }

        factory2->release();
    }
}
