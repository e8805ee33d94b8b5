#include "ParameterStateBlock.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ParameterStateBlock
{
namespace
{
static_assert (sizeof (XML_Char) == 1, "the reader takes expat's strings as UTF-8");

const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

constexpr juce::uint32 blockMagic = 0x21324356; // "VC2!"

// The XML text of a block: after the magic and the length field, at most that
// many bytes, up to the first zero byte.
bool findText (const void* data, int sizeInBytes, const char*& text, size_t& length)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    const auto declared = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (juce::ByteOrder::littleEndianInt (bytes) != blockMagic || declared == 0 || (declared & 0x80000000u) != 0)
        return false;

    const auto available = std::min ((size_t) declared, (size_t) sizeInBytes - 8);

    // A text longer than the limit is refused, so no need to look further for its end.
    const auto scanned = std::min (available, limits::textBytes + 1);
    const auto* end = static_cast<const char*> (std::memchr (bytes + 8, 0, scanned));

    text = bytes + 8;
    length = end != nullptr ? (size_t) (end - text) : scanned;
    return length > 0 && length <= limits::textBytes;
}

struct Element
{
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Reads what a block's XML can be: an optional declaration, a root with
// attributes, childless children with attributes, whitespace between them.
// Anything else (text, comments, processing instructions, CDATA, a DTD,
// deeper nesting) or anything beyond the limits refuses the whole text.
class XmlReader
{
public:
    static bool read (const char* text, size_t length, std::vector<Element>& elements)
    {
        const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), XML_ParserFree);

        if (parser == nullptr)
            return false;

        XmlReader reader (parser.get(), elements);
        XML_SetUserData (parser.get(), &reader);
        XML_SetElementHandler (parser.get(), startElement, endElement);
        XML_SetCharacterDataHandler (parser.get(), characterData);
        XML_SetCommentHandler (parser.get(), comment);
        XML_SetProcessingInstructionHandler (parser.get(), processingInstruction);
        XML_SetStartCdataSectionHandler (parser.get(), refuse);
        XML_SetStartDoctypeDeclHandler (parser.get(), doctype);

        const auto status = XML_Parse (parser.get(), text, (int) length, XML_TRUE);
        return status == XML_STATUS_OK && ! reader.refused && ! elements.empty();
    }

private:
    XmlReader (XML_Parser p, std::vector<Element>& e) : parser (p), elements (e) {}

    static void XMLCALL refuse (void* userData)
    {
        auto& reader = *static_cast<XmlReader*> (userData);
        reader.refused = true;
        XML_StopParser (reader.parser, XML_FALSE);
    }

    static void XMLCALL comment (void* userData, const XML_Char*) { refuse (userData); }
    static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*) { refuse (userData); }
    static void XMLCALL doctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) { refuse (userData); }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& reader = *static_cast<XmlReader*> (userData);

        if (++reader.depth > 2 || reader.elements.size() > (size_t) limits::children
            || std::strlen (name) > limits::nameBytes)
            return refuse (userData);

        Element element { name, {} };

        for (auto** a = attributes; *a != nullptr; a += 2)
        {
            const auto valueLength = std::strlen (a[1]);
            reader.valueBytes += valueLength;

            // The framework would read a "base64:" name as binary data, which no state holds.
            // The budget has room here for the plug-in's own root property; the tree is
            // checked against the exact one.
            if ((int) element.attributes.size() == limits::attributes || std::strlen (a[0]) > limits::nameBytes
                || std::strncmp (a[0], "base64:", 7) == 0 || valueLength > limits::valueBytes
                || reader.valueBytes > limits::allValueBytes + limits::valueBytes)
                return refuse (userData);

            element.attributes.emplace_back (a[0], a[1]);
        }

        reader.elements.push_back (std::move (element));
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        --static_cast<XmlReader*> (userData)->depth;
    }

    static void XMLCALL characterData (void* userData, const XML_Char* s, int length)
    {
        for (int i = 0; i < length; ++i)
            if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
                return refuse (userData);
    }

    XML_Parser parser;
    std::vector<Element>& elements;
    int depth = 0;
    size_t valueBytes = 0;
    bool refused = false;
};

juce::String fromUtf8 (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

juce::ValueTree toTree (const std::vector<Element>& elements)
{
    auto node = [] (const Element& element)
    {
        juce::ValueTree tree { juce::Identifier (fromUtf8 (element.tag)) };

        for (const auto& [name, value] : element.attributes)
            tree.setProperty (juce::Identifier (fromUtf8 (name)), fromUtf8 (value), nullptr);

        return tree;
    };

    auto root = node (elements.front());

    for (size_t i = 1; i < elements.size(); ++i)
        root.appendChild (node (elements[i]), nullptr);

    return root;
}

// The tree's type in any letter case; only ASCII letters fold, so the answer
// does not depend on the host's locale.
bool sameTypeIgnoringCase (const std::string& tag, const juce::Identifier& type)
{
    const auto* expected = type.getCharPointer().getAddress();

    if (tag.size() != std::strlen (expected))
        return false;

    auto upper = [] (char c) { return c >= 'a' && c <= 'z' ? (char) (c - 'a' + 'A') : c; };

    for (size_t i = 0; i < tag.size(); ++i)
        if (upper (tag[i]) != upper (expected[i]))
            return false;

    return true;
}

// The number at the start of the text, read as the framework reads numbers
// (leading white space and a plus sign allowed, anything after the number
// ignored) but rounded exactly and without the framework's overflow; nothing
// when the text holds no finite number.
std::optional<double> leadingNumber (const juce::String& text)
{
    const auto* p = text.toRawUTF8();
    const auto* end = p + text.getNumBytesAsUTF8();

    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;

    if (p != end && *p == '+' && ++p != end && *p == '-')
        return {};

    double number = 0.0;
    const auto result = std::from_chars (p, end, number);

    if (result.ec != std::errc() || ! std::isfinite (number))
        return {};

    return number;
}

// The value a parameter ends with when the framework sets it from this text,
// chosen so that setting it again changes nothing.
float settledValue (const juce::RangedAudioParameter& parameter, const juce::String& text, float current)
{
    const auto& range = parameter.getNormalisableRange();
    float value = parameter.convertFrom0to1 (parameter.getDefaultValue());

    if (const auto number = leadingNumber (text))
        value = (float) juce::jlimit ((double) range.start, (double) range.end, *number);

    // The framework leaves a parameter alone when the value is its current one...
    if (value == current)
        return current;

    // ...and otherwise snaps it to a legal value, which may take a step more.
    // The snapped bits are the ones the parameter holds (-0 becomes +0).
    for (int i = 0; i < 8; ++i)
    {
        const auto next = parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
        const bool settled = next == value;
        value = next;

        if (settled)
            break;
    }

    return value;
}

// Makes the tree say what the parameters end up as, so that the next save
// writes their values and the framework never reads number text itself. The
// framework binds the last child whose "id" names a parameter, whatever its
// tag; every child naming it gets that value. A parameter that no child names
// keeps its current value, in a child appended in ID order.
void settleValues (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& apvts)
{
    juce::StringArray missing;

    for (auto* parameter : apvts.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        auto* current = ranged != nullptr ? apvts.getRawParameterValue (ranged->getParameterID()) : nullptr;

        if (current == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        juce::ValueTree bound;

        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == id)
                bound = child;

        if (! bound.isValid())
        {
            missing.add (id);
            continue;
        }

        const auto value = (double) settledValue (*ranged, bound.getProperty (valueProperty).toString(), current->load());

        for (auto child : tree)
            if (child.getProperty (idProperty).toString() == id)
                child.setProperty (valueProperty, value, nullptr);
    }

    missing.sort (false);

    for (const auto& id : missing)
    {
        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, (double) apvts.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }
}

// Whether the tree, as the next save writes it, is within the limits. The
// plug-in's own root property counts as present, its value is its own business.
bool withinLimits (const juce::ValueTree& tree, const juce::Identifier& ownRootProperty)
{
    if (tree.getNumChildren() > limits::children)
        return false;

    size_t valueBytes = 0;

    auto fits = [&] (const juce::ValueTree& node, bool isRoot)
    {
        const bool addsOwn = isRoot && ownRootProperty.isValid() && ! node.hasProperty (ownRootProperty);

        if (node.getNumProperties() + (addsOwn ? 1 : 0) > limits::attributes)
            return false;

        for (int i = 0; i < node.getNumProperties(); ++i)
        {
            const auto name = node.getPropertyName (i);
            const auto bytes = node.getProperty (name).toString().getNumBytesAsUTF8();

            if (bytes > limits::valueBytes)
                return false;

            if (! (isRoot && name == ownRootProperty))
                valueBytes += bytes;
        }

        return true;
    };

    if (! fits (tree, true))
        return false;

    for (const auto& child : tree)
        if (! fits (child, false))
            return false;

    return valueBytes <= limits::allValueBytes;
}
} // namespace

void write (const juce::ValueTree& state, juce::MemoryBlock& destination)
{
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

juce::ValueTree read (const juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes,
                      const juce::Identifier& ownRootProperty)
{
    const char* text = nullptr;
    size_t length = 0;
    std::vector<Element> elements;

    if (! findText (data, sizeInBytes, text, length) || ! XmlReader::read (text, length, elements)
        || ! sameTypeIgnoringCase (elements.front().tag, apvts.state.getType()))
        return {};

    auto tree = toTree (elements);
    settleValues (tree, apvts);

    if (! withinLimits (tree, ownRootProperty))
        return {};

    return tree;
}

juce::ValueTree restore (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes,
                         const juce::Identifier& ownRootProperty)
{
    auto tree = read (apvts, data, sizeInBytes, ownRootProperty);

    if (tree.isValid())
        apvts.replaceState (tree);

    return tree;
}
} // namespace ParameterStateBlock
