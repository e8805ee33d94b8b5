// What a plug-in's Windows DLL carries besides its factory: the export table,
// the DLLs it imports, and the version resource, read as Windows reads them.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace
{
// Each bundle is paired with the product name that its version resource must carry; the name also
// labels the trace and the recorded properties.
struct LibraryCase
{
    const char* bundle;
    const char* product;
};

const LibraryCase libraryCases[] = {
    { ZELK_CONVERTER_BUNDLE, "Zelk (Beta)" },
    { ZELK_SYNTH_BUNDLE,     "Zelk Synth (Beta)" },
};

// Both LoadLibraryW and the version-resource calls take the full path of the DLL that
// host::libraryInBundle finds in the bundle.
juce::String libraryPath (const char* bundle)
{
    return host::libraryInBundle (bundle).getFullPathName();
}

// A DLL mapped by the system loader, for reading its headers.
struct LoadedLibrary
{
    explicit LoadedLibrary (const juce::String& path) : handle (LoadLibraryW (path.toWideCharPointer())) {}
    ~LoadedLibrary() { if (handle != nullptr) FreeLibrary (handle); }

    // A loaded module's handle is its base address, so adding an RVA from its headers gives a
    // pointer to the mapped data.
    template <typename T>
    const T* at (DWORD rva) const { return reinterpret_cast<const T*> (reinterpret_cast<const char*> (handle) + rva); }

    // Follows e_lfanew from the DOS header to the NT headers, then returns the optional header's
    // data-directory slot `entry`, an IMAGE_DIRECTORY_ENTRY_* index.
    const IMAGE_DATA_DIRECTORY& directory (int entry) const
    {
        const auto* dos = at<IMAGE_DOS_HEADER> (0);
        return at<IMAGE_NT_HEADERS> ((DWORD) dos->e_lfanew)->OptionalHeader.DataDirectory[entry];
    }

    // Null when loading failed, which each test asserts before reading headers; the destructor
    // frees only a non-null handle.
    HMODULE handle;
};

// A string of the version resource's first language and code page.
juce::String versionString (const std::vector<char>& info, const wchar_t* name)
{
    // Each entry of \VarFileInfo\Translation is a language followed by a code page; only the first
    // entry is read.
    struct Translation { WORD language, codePage; };
    Translation* translation = nullptr;
    UINT size = 0;

    // A missing or empty translation list gives marker text instead of a value, so the EXPECT that
    // follows fails and shows it.
    if (! VerQueryValueW (info.data(), L"\\VarFileInfo\\Translation", (void**) &translation, &size)
        || size < sizeof (Translation))
        return "<no translation>";

    wchar_t key[128];
    swprintf (key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, name);

    wchar_t* value = nullptr;
    // `value` points into `info`, so it is copied into a juce::String before `info` can go.
    if (! VerQueryValueW (info.data(), key, (void**) &value, &size) || value == nullptr)
        return "<missing>";

    return juce::String (value);
}
} // namespace

TEST (WindowsLibrary, ExportsExactlyTheThreeEntryPoints)
{
    for (const auto& c : libraryCases)
    {
        SCOPED_TRACE (c.product);
        const LoadedLibrary library (libraryPath (c.bundle));
        ASSERT_NE (library.handle, nullptr) << "error " << GetLastError();

        // A DLL with no export table has a zero VirtualAddress here.
        const auto& dir = library.directory (IMAGE_DIRECTORY_ENTRY_EXPORT);
        ASSERT_NE (dir.VirtualAddress, 0u);
        const auto* exports = library.at<IMAGE_EXPORT_DIRECTORY> (dir.VirtualAddress);
        // AddressOfNames is the RVA of an array of RVAs, each pointing to a null-terminated name.
        const auto* names = library.at<DWORD> (exports->AddressOfNames);

        juce::StringArray exported;
        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            exported.add (library.at<char> (names[i]));

        // No entry is exported by ordinal only.
        EXPECT_EQ (exports->NumberOfFunctions, exports->NumberOfNames);
        // Sorting puts the names in a fixed order, matching the order of the expected list.
        exported.sort (false);
        EXPECT_EQ (exported, (juce::StringArray { "ExitDll", "GetPluginFactory", "InitDll" }));
        // RecordProperty writes the list into the test report, so it can be read even when the
        // test passes.
        RecordProperty ((juce::String (c.product) + " exports").toStdString(),
                        exported.joinIntoString (" ").toStdString());
    }
}

// Linked statically: the DLL needs nothing that a Windows installation lacks,
// such as the compiler's runtime DLLs.
TEST (WindowsLibrary, ImportsOnlySystemLibraries)
{
    wchar_t systemDirectory[MAX_PATH];
    // GetSystemDirectoryW returns 0 on failure, which would leave the directory unset.
    ASSERT_GT (GetSystemDirectoryW (systemDirectory, MAX_PATH), 0u);
    const juce::File system (systemDirectory);

    for (const auto& c : libraryCases)
    {
        SCOPED_TRACE (c.product);
        const LoadedLibrary library (libraryPath (c.bundle));
        ASSERT_NE (library.handle, nullptr) << "error " << GetLastError();

        const auto& dir = library.directory (IMAGE_DIRECTORY_ENTRY_IMPORT);
        ASSERT_NE (dir.VirtualAddress, 0u);

        juce::StringArray imported;
        // The import descriptor array ends with an all-zero entry; a zero Name stops the walk.
        for (auto* d = library.at<IMAGE_IMPORT_DESCRIPTOR> (dir.VirtualAddress); d->Name != 0; ++d)
            imported.add (juce::String (library.at<char> (d->Name)).toLowerCase());

        EXPECT_FALSE (imported.isEmpty());
        for (const auto& name : imported)
            EXPECT_TRUE (system.getChildFile (name).existsAsFile()) << name << " is not a system library";

        RecordProperty ((juce::String (c.product) + " imports").toStdString(),
                        imported.joinIntoString (" ").toStdString());
    }
}

TEST (WindowsLibrary, VersionResourceNamesCompanyProductAndVersion)
{
    for (const auto& c : libraryCases)
    {
        SCOPED_TRACE (c.product);
        const auto path = libraryPath (c.bundle);

        DWORD ignored = 0;
        // A size of 0 means the file has no version resource, or it could not be read.
        const DWORD size = GetFileVersionInfoSizeW (path.toWideCharPointer(), &ignored);
        ASSERT_GT (size, 0u) << "no version resource, error " << GetLastError();

        std::vector<char> info (size);
        // The whole resource is copied into `info`; every VerQueryValueW call reads from this
        // buffer.
        ASSERT_TRUE (GetFileVersionInfoW (path.toWideCharPointer(), 0, size, info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        // The root path "\\" gives the fixed-size block of numeric version fields.
        ASSERT_TRUE (VerQueryValueW (info.data(), L"\\", (void**) &fixed, &fixedSize));
        ASSERT_EQ (fixedSize, sizeof (VS_FIXEDFILEINFO));

        // 0.1.1.0: high words first.
        EXPECT_EQ (fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ (fixed->dwFileVersionMS, 0x00000001u);
        EXPECT_EQ (fixed->dwFileVersionLS, 0x00010000u);
        EXPECT_EQ (fixed->dwProductVersionMS, 0x00000001u);
        EXPECT_EQ (fixed->dwProductVersionLS, 0x00010000u);
        EXPECT_EQ (fixed->dwFileType, (DWORD) VFT_DLL);

        const struct { const wchar_t* name; juce::String expected; } strings[] = {
            { L"CompanyName",     "Tabrel" },
            { L"FileDescription", c.product },
            { L"ProductName",     c.product },
            { L"FileVersion",     "0.1.1" },
            { L"ProductVersion",  "0.1.1" },
        };

        juce::StringArray read;
        for (const auto& s : strings)
        {
            const auto value = versionString (info, s.name);
            EXPECT_EQ (value, s.expected) << juce::String (s.name);
            read.add (juce::String (s.name) + "=" + value);
        }

        const auto numbers = [] (DWORD ms, DWORD ls)
        {
            return juce::String ((int) HIWORD (ms)) + "." + juce::String ((int) LOWORD (ms)) + "."
                 + juce::String ((int) HIWORD (ls)) + "." + juce::String ((int) LOWORD (ls));
        };
        read.add ("FILEVERSION=" + numbers (fixed->dwFileVersionMS, fixed->dwFileVersionLS));
        read.add ("PRODUCTVERSION=" + numbers (fixed->dwProductVersionMS, fixed->dwProductVersionLS));
        RecordProperty ((juce::String (c.product) + " version").toStdString(),
                        read.joinIntoString ("; ").toStdString());
    }
}
