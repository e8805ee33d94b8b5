#pragma once

// The call-sequence fuzzer's input, read as libFuzzer's FuzzedDataProvider
// reads it: integers from the end of the bytes, byte strings from the front.
// Every value the fuzzer draws comes through Input, so the same decoding code
// serves libFuzzer's bytes (ProviderInput) and the writing of seeds
// (SeedWriter), which takes the values that the decoder is to read and lays
// out the bytes that make the provider give them.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace calls
{
class Input
{
public:
    virtual ~Input() = default;

    virtual bool atEnd() = 0;

    // An integer in [lo, hi]; lo once the input is used up.
    virtual std::uint64_t integer (std::uint64_t lo, std::uint64_t hi) = 0;

    // Up to `count` bytes (fewer only when the input is used up).
    virtual std::vector<std::uint8_t> bytes (size_t count) = 0;

    bool flag() { return integer (0, 1) != 0; }

    std::int64_t between (std::int64_t lo, std::int64_t hi)
    {
        return (std::int64_t) ((std::uint64_t) lo + integer (0, (std::uint64_t) hi - (std::uint64_t) lo));
    }
};

class ProviderInput : public Input
{
public:
    ProviderInput (const std::uint8_t* data, size_t size) : provider (data, size) {}

    bool atEnd() override { return provider.remaining_bytes() == 0; }

    std::uint64_t integer (std::uint64_t lo, std::uint64_t hi) override
    {
        return provider.ConsumeIntegralInRange<std::uint64_t> (lo, hi);
    }

    std::vector<std::uint8_t> bytes (size_t count) override { return provider.ConsumeBytes<std::uint8_t> (count); }

private:
    FuzzedDataProvider provider;
};

// A value that a seed wants the decoder to read: an integer, or a byte string.
struct Want
{
    Want (std::uint64_t v) : integer (v) {}
    Want (std::int64_t v) : integer ((std::uint64_t) v) {}
    Want (int v) : integer ((std::uint64_t) (std::int64_t) v) {}
    Want (unsigned v) : integer (v) {}
    Want (std::vector<std::uint8_t> b) : isBytes (true), bytes (std::move (b)) {}

    bool isBytes = false;
    std::uint64_t integer = 0;
    std::vector<std::uint8_t> bytes;
};

// Gives the decoder the wanted values, in order, and writes the bytes from
// which FuzzedDataProvider reads the same values. A wanted value outside the
// range the decoder asks for, or of the other kind, is an error: the seed
// does not say what the decoder reads.
class SeedWriter : public Input
{
public:
    explicit SeedWriter (std::vector<Want> values) : wanted (values.begin(), values.end()) {}

    bool atEnd() override { return wanted.empty(); }

    std::uint64_t integer (std::uint64_t lo, std::uint64_t hi) override
    {
        if (wanted.empty())
            return lo;

        const auto want = wanted.front();
        wanted.pop_front();

        if (want.isBytes || want.integer < lo || want.integer > hi)
        {
            fail ("wanted " + (want.isBytes ? std::string ("bytes") : std::to_string (want.integer))
                  + " where the decoder reads an integer in [" + std::to_string (lo) + ", " + std::to_string (hi) + "]");
            return lo;
        }

        // The provider reads as many bytes as the range needs, the first
        // one read (the last in the input) the most significant.
        const auto range = hi - lo;
        const auto value = want.integer - lo;
        int count = 0;

        while (count < 8 && (range >> (8 * count)) > 0)
            ++count;

        for (int i = count - 1; i >= 0; --i)
            backInReadingOrder.push_back ((std::uint8_t) (value >> (8 * i)));

        return want.integer;
    }

    std::vector<std::uint8_t> bytes (size_t count) override
    {
        if (wanted.empty())
            return {};

        auto want = wanted.front();
        wanted.pop_front();

        if (! want.isBytes || want.bytes.size() != count)
        {
            fail ("wanted " + (want.isBytes ? std::to_string (want.bytes.size()) + " bytes" : std::to_string (want.integer))
                  + " where the decoder reads " + std::to_string (count) + " bytes");
            return std::vector<std::uint8_t> (count);
        }

        front.insert (front.end(), want.bytes.begin(), want.bytes.end());
        return want.bytes;
    }

    std::vector<std::uint8_t> written() const
    {
        auto all = front;
        all.insert (all.end(), backInReadingOrder.rbegin(), backInReadingOrder.rend());
        return all;
    }

    const std::string& error() const { return firstError; }

private:
    void fail (const std::string& what)
    {
        if (firstError.empty())
            firstError = what;
    }

    std::deque<Want> wanted;
    std::vector<std::uint8_t> front, backInReadingOrder;
    std::string firstError;
};

// Notes every value that another input gives, to compare a written seed's
// reading with what it wanted.
class RecordingInput : public Input
{
public:
    explicit RecordingInput (Input& source) : source (source) {}

    bool atEnd() override { return source.atEnd(); }

    std::uint64_t integer (std::uint64_t lo, std::uint64_t hi) override
    {
        const auto atEndBefore = source.atEnd();
        const auto value = source.integer (lo, hi);

        if (! atEndBefore)
            record.push_back (value);

        return value;
    }

    std::vector<std::uint8_t> bytes (size_t count) override
    {
        const auto atEndBefore = source.atEnd();
        auto value = source.bytes (count);

        if (! atEndBefore)
            record.push_back (value);

        return value;
    }

    std::vector<Want> record;

private:
    Input& source;
};
} // namespace calls
