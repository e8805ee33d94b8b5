#pragma once

// A host's stream over a saved state's bytes, as hosts hand it to
// IComponent::setState: with ISizeableStream the framework's wrapper reads it
// whole, without it in blocks. It can give its bytes a few at a time, as a
// stream over a file or a socket may, and it can misreport how many it read.

#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

class HostStream : public Steinberg::MemoryStream, public Steinberg::ISizeableStream
{
public:
    // What the stream reports it read, given the bytes asked for and read.
    using Misreport = std::function<Steinberg::int32 (Steinberg::int32 asked, Steinberg::int32 read)>;

    HostStream (const std::vector<char>& bytes, bool tellsSize, Steinberg::int32 partSize = 0, Misreport misreport = {})
        : MemoryStream (const_cast<char*> (bytes.data()), (Steinberg::TSize) bytes.size()),
          tellsSize (tellsSize),
          partSize (partSize),
          misreport (std::move (misreport))
    {
    }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        Steinberg::int32 n = 0;
        const auto result = MemoryStream::read (buffer, partSize > 0 ? std::min (numBytes, partSize) : numBytes, &n);

        if (numBytesRead != nullptr)
            *numBytesRead = misreport && n > 0 ? misreport (numBytes, n) : n;

        return result;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& streamSize) override
    {
        streamSize = getSize();
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kResultFalse; }

    Steinberg::uint32 PLUGIN_API addRef() override { return MemoryStream::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return MemoryStream::release(); }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (tellsSize && Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
        {
            addRef();
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
            return Steinberg::kResultOk;
        }

        return MemoryStream::queryInterface (iid, obj);
    }

private:
    const bool tellsSize;
    const Steinberg::int32 partSize;
    const Misreport misreport;
};
