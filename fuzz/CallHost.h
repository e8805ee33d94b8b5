#pragma once

// What the call-sequence fuzzer's host hands a plug-in: streams, messages
// and their attributes, the host application, connection proxies, a
// component handler, a plug frame, and the lists of a process call. Each can
// behave as a careless host's does; none lies about the size of memory it
// hands over (a plug-in cannot check that), only about counts and results.

#include "BareHost.h"
#include "FuzzCheck.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace calls
{
using namespace Steinberg;

using bare::Counted;

// A stream over bytes, to read a state from or write one to, that behaves
// as it is told.
class FuzzStream final : public Counted<IBStream, ISizeableStream>
{
public:
    struct Behaviour
    {
        bool tellsSize = true;
        bool liesAboutSize = false;
        int64 reportedSize = 0;      // what getStreamSize says when it lies
        int32 partSize = 0;          // reads give at most this many bytes; 0: all asked for
        int32 readsBeforeFailing = -1; // then every read fails; -1: none fails
        bool seekFails = false;
        bool tellFails = false;
        int32 reportsFewer = 0;      // reads report this many bytes fewer than they wrote
        int32 reportsMore = 0;       // reads report this many bytes more than asked
        bool reportsNegative = false;
        int64 holeStart = 0;         // bytes that reads report but leave unwritten
        int64 holeLength = 0;
        bool endless = false;        // past the end, reads report all they are asked for (zeros)
        int64 writesBeforeFailing = -1; // bytes written before every write fails; -1: none fails
        bool writesFewer = false;    // writes half of each block and reports it all
        bool reportsFewerWritten = false; // writes each block and reports half
    };

    FuzzStream (std::vector<char> bytes, const Behaviour& behaviour) : data (std::move (bytes)), behaviour (behaviour) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (! behaviour.tellsSize && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
        {
            *obj = nullptr;
            return kNoInterface;
        }

        return Counted::queryInterface (iid, obj);
    }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;

        if (buffer == nullptr || numBytes < 0)
            return kInvalidArgument;

        if (behaviour.readsBeforeFailing >= 0 && reads++ >= behaviour.readsBeforeFailing)
            return kResultFalse;

        const auto available = std::max<int64> (0, (int64) data.size() - position);
        auto count = (int32) std::min<int64> (numBytes, available);

        if (behaviour.partSize > 0)
            count = std::min (count, behaviour.partSize);

        auto* out = static_cast<char*> (buffer);

        for (int32 i = 0; i < count; ++i)
        {
            const auto at = position + i;

            if (at < behaviour.holeStart || at >= behaviour.holeStart + behaviour.holeLength)
                out[i] = data[(size_t) at];
        }

        if (behaviour.endless && count < numBytes)
        {
            std::memset (out + count, 0, (size_t) (numBytes - count));
            servedPastEnd += numBytes - count;
            count = numBytes;

            // A stream without end: the reader must stop at some size. A
            // plug-in still reading after this much will never stop.
            if (servedPastEnd > ((int64) 1 << 29))
            {
                std::fprintf (stderr, "\n==calls== the plug-in read more than 512 MiB past the end of a stream without end\n");
                std::abort();
            }
        }

        position += count;
        auto reported = count;

        if (behaviour.reportsFewer > 0)
            reported = std::max (0, count - behaviour.reportsFewer);

        if (behaviour.reportsMore > 0)
            reported = numBytes + behaviour.reportsMore;

        if (behaviour.reportsNegative)
            reported = -1;

        if (numBytesRead != nullptr)
            *numBytesRead = reported;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;

        if (buffer == nullptr || numBytes < 0)
            return kInvalidArgument;

        if (behaviour.writesBeforeFailing >= 0 && written + numBytes > behaviour.writesBeforeFailing)
            return kResultFalse;

        const auto count = behaviour.writesFewer ? numBytes / 2 : numBytes;
        const auto end = position + count;

        if ((int64) data.size() < end)
            data.resize ((size_t) end);

        std::copy (static_cast<const char*> (buffer), static_cast<const char*> (buffer) + count, data.begin() + position);
        position = end;
        written += numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = behaviour.reportsFewerWritten ? count / 2 : numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        if (behaviour.seekFails)
            return kResultFalse;

        int64 base = 0;

        if (mode == kIBSeekCur)
            base = position;
        else if (mode == kIBSeekEnd)
            base = (int64) data.size();
        else if (mode != kIBSeekSet)
            return kInvalidArgument;

        if ((pos > 0 && base > std::numeric_limits<int64>::max() - pos) || base + pos < 0)
            return kInvalidArgument;

        position = base + pos;

        if (result != nullptr)
            *result = position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (behaviour.tellFails || pos == nullptr)
            return kResultFalse;

        *pos = position;
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = behaviour.liesAboutSize ? behaviour.reportedSize : (int64) data.size();
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

    const std::vector<char>& bytes() const { return data; }

    // The bytes with the hole's filled with zeros: what a reader that clears
    // its buffer before reading sees.
    std::vector<char> withHoleCleared() const
    {
        auto cleared = data;

        for (int64 i = behaviour.holeStart; i < behaviour.holeStart + behaviour.holeLength && i < (int64) cleared.size(); ++i)
            cleared[(size_t) i] = 0;

        return cleared;
    }

private:
    std::vector<char> data;
    const Behaviour behaviour;
    int64 position = 0;
    int64 servedPastEnd = 0;
    int64 written = 0;
    int32 reads = 0;
};

// A message's attributes. A string that does not fit the reader's room is
// cut short and terminated, or, as the SDK's own host classes do, copied up
// to the room without a terminator.
class HostAttributes final : public Counted<Vst::IAttributeList>
{
public:
    bool terminatesCutStrings = true;

    tresult PLUGIN_API setInt (AttrID id, int64 value) override
    {
        Value v { Type::integer };
        v.integer = value;
        return set (id, std::move (v));
    }

    tresult PLUGIN_API getInt (AttrID id, int64& value) override
    {
        const auto* found = get (id, Type::integer);

        if (found == nullptr)
            return kResultFalse;

        value = found->integer;
        return kResultTrue;
    }

    tresult PLUGIN_API setFloat (AttrID id, double value) override
    {
        Value v { Type::floating };
        v.floating = value;
        return set (id, std::move (v));
    }

    tresult PLUGIN_API getFloat (AttrID id, double& value) override
    {
        const auto* found = get (id, Type::floating);

        if (found == nullptr)
            return kResultFalse;

        value = found->floating;
        return kResultTrue;
    }

    tresult PLUGIN_API setString (AttrID id, const Vst::TChar* string) override
    {
        if (string == nullptr)
            return kInvalidArgument;

        Value v { Type::string };

        for (; *string != 0; ++string)
            v.text.push_back (*string);

        return set (id, std::move (v));
    }

    tresult PLUGIN_API getString (AttrID id, Vst::TChar* string, uint32 sizeInBytes) override
    {
        const auto* found = get (id, Type::string);

        if (found == nullptr || string == nullptr)
            return kResultFalse;

        const auto room = (size_t) sizeInBytes / sizeof (Vst::TChar);
        auto text = found->text;
        text.push_back (0);

        if (terminatesCutStrings)
        {
            if (room == 0)
                return kResultFalse;

            text.resize (std::min (text.size(), room));
            text.back() = 0;
        }
        else
        {
            text.resize (std::min (text.size(), room));
        }

        std::copy (text.begin(), text.end(), string);
        return kResultTrue;
    }

    tresult PLUGIN_API setBinary (AttrID id, const void* data, uint32 sizeInBytes) override
    {
        if (data == nullptr && sizeInBytes > 0)
            return kInvalidArgument;

        Value v { Type::binary };
        v.binary.assign (static_cast<const char*> (data), static_cast<const char*> (data) + sizeInBytes);
        return set (id, std::move (v));
    }

    tresult PLUGIN_API getBinary (AttrID id, const void*& data, uint32& sizeInBytes) override
    {
        const auto* found = get (id, Type::binary);

        if (found == nullptr)
            return kResultFalse;

        data = found->binary.data();
        sizeInBytes = (uint32) found->binary.size();
        return kResultTrue;
    }

private:
    enum class Type { integer, floating, string, binary };

    struct Value
    {
        explicit Value (Type type) : type (type) {}

        Type type;
        int64 integer = 0;
        double floating = 0.0;
        std::u16string text;
        std::vector<char> binary;
    };

    tresult set (AttrID id, Value value)
    {
        if (id == nullptr)
            return kInvalidArgument;

        values.insert_or_assign (id, std::move (value));
        return kResultTrue;
    }

    const Value* get (AttrID id, Type type) const
    {
        if (id == nullptr)
            return nullptr;

        const auto found = values.find (id);
        return found != values.end() && found->second.type == type ? &found->second : nullptr;
    }

    std::map<std::string, Value> values;
};

class HostMessage final : public Counted<Vst::IMessage>
{
public:
    // Attributes of its own, or none at all.
    explicit HostMessage (bool withAttributes = true) : attributes (withAttributes ? new HostAttributes() : nullptr) {}

    ~HostMessage() override
    {
        if (attributes != nullptr)
            attributes->release();
    }

    FIDString PLUGIN_API getMessageID() override { return hasId ? id.c_str() : nullptr; }

    void PLUGIN_API setMessageID (FIDString newId) override
    {
        hasId = newId != nullptr;
        id = hasId ? newId : "";
    }

    Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

    HostAttributes* const attributes;

private:
    bool hasId = false;
    std::string id;
};

// The host application given to initialize: it makes the messages that a
// component and its controller send each other.
class HostApplication final : public bare::HostObject<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        if (name == nullptr)
            return kInvalidArgument;

        const char text[] = "Zelk call fuzzer";

        for (size_t i = 0; i < sizeof (text); ++i)
            name[i] = (Vst::TChar) text[i];

        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;
        FUnknown* made = nullptr;

        if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid))
            made = static_cast<Vst::IMessage*> (new HostMessage());
        else if (FUnknownPrivate::iidEqual (cid, Vst::IAttributeList::iid))
            made = static_cast<Vst::IAttributeList*> (new HostAttributes());
        else
            return kResultFalse;

        const auto result = made->queryInterface (iid, obj);
        made->release();
        return result;
    }
};

// What a host puts between a component and its controller: each side is
// connected to a proxy that passes the messages on to the other side.
class ConnectionProxy final : public Counted<Vst::IConnectionPoint>
{
public:
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override { return other != nullptr ? kResultOk : kInvalidArgument; }
    tresult PLUGIN_API disconnect (Vst::IConnectionPoint*) override { return kResultOk; }

    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        return destination != nullptr ? destination->notify (message) : kResultFalse;
    }

    Vst::IConnectionPoint* destination = nullptr;
};

// The host's component handler: every value that the controller reports
// must be a normalised value of one of its parameters.
class ComponentHandler final : public bare::HostObject<Vst::IComponentHandler>
{
public:
    ComponentHandler (const std::set<Vst::ParamID>& known, bool refuses) : known (known), refuses (refuses) {}

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return answer (id); }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return answer (id); }

    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        if (! (std::isfinite (value) && value >= 0.0 && value <= 1.0))
        {
            std::fprintf (stderr, "\n==calls== the controller reported %g for parameter %u\n", value, (unsigned) id);
            std::abort();
        }

        return answer (id);
    }

    tresult PLUGIN_API restartComponent (int32) override { return refuses ? kResultFalse : kResultOk; }

private:
    tresult answer (Vst::ParamID id) const
    {
        if (known.count (id) == 0)
        {
            std::fprintf (stderr, "\n==calls== the controller reported an edit of parameter %u, which it does not list\n", (unsigned) id);
            std::abort();
        }

        return refuses ? kResultFalse : kResultOk;
    }

    const std::set<Vst::ParamID>& known;
    const bool refuses;
};

// The frame around a view: takes a resize, takes it and sets the view's size
// as hosts do, or refuses it.
class PlugFrame final : public bare::HostObject<IPlugFrame>
{
public:
    enum class Answer { accepts, resizes, refuses };

    explicit PlugFrame (Answer answer) : answer (answer) {}

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;

        if (answer == Answer::refuses)
            return kResultFalse;

        if (answer == Answer::resizes && ! resizing)
        {
            resizing = true;
            view->onSize (newSize);
            resizing = false;
        }

        return kResultTrue;
    }

private:
    const Answer answer;
    bool resizing = false;
};

// Input lists of a process call, whose counts may claim more than they hold
// (the items beyond are refused), and one of whose items may be refused.
class InputEvents final : public bare::HostObject<Vst::IEventList>
{
public:
    int32 PLUGIN_API getEventCount() override { return (int32) events.size() + extraCount; }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= (int32) events.size() || index == refusedIndex)
            return kResultFalse;

        e = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event&) override { return kResultFalse; }

    std::vector<Vst::Event> events;
    int32 extraCount = 0;
    int32 refusedIndex = -1;
};

class InputQueue final : public bare::HostObject<Vst::IParamValueQueue>
{
public:
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size() + extraCount; }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= (int32) points.size())
            return kResultFalse;

        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    Vst::ParamID id = 0;
    std::vector<std::pair<int32, double>> points;
    int32 extraCount = 0;
};

class InputChanges final : public bare::HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size() + extraCount; }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    std::vector<InputQueue> queues;
    int32 extraCount = 0;
};

// Output lists that take nothing.
class RefusingEvents final : public bare::EventList
{
public:
    tresult PLUGIN_API addEvent (Vst::Event&) override { return kResultFalse; }
};

class RefusingChanges final : public bare::ParameterChanges
{
public:
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
};
} // namespace calls
