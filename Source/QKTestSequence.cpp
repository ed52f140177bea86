#include "QKTestSequence.h"
#include "QKValidate.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
    const char* const rootTag = "TEST_SEQ_DATA";
    const char* const cueTag = "CUE";
    const char* const channelTag = "CHANNEL";

    // Our files nest three deep. JUCE's parser recurses once per level, so a hostile file
    // of nested elements would run it out of stack long before any cue is read.
    constexpr int maxNesting = 32;

    // The decimal integer at the start of the text, as a lenient reader takes it (none
    // gives 0, "2.9" gives 2), saturated far beyond any valid value instead of overflowing.
    int64 leadingInteger (const String& text)
    {
        constexpr int64 limit = (int64) 1 << 40;
        auto p = text.getCharPointer();
        while (p.isWhitespace())
            ++p;
        bool negative = false;
        if (*p == '-' || *p == '+')
        {
            negative = *p == '-';
            ++p;
        }
        int64 v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            v = jmin (limit, v * 10 + (int64) (*p - '0'));
        return negative ? -v : v;
    }

    int64 intAttribute (const XmlElement& e, const char* name, int64 missing)
    {
        return e.hasAttribute (name) ? leadingInteger (e.getStringAttribute (name)) : missing;
    }

    bool startsWith (const char* p, const char* end, const char* prefix, bool ignoreCase)
    {
        const auto n = std::strlen (prefix);
        if ((size_t) (end - p) < n)
            return false;
        return ignoreCase ? CharacterFunctions::compareIgnoreCaseUpTo (CharPointer_ASCII (p), CharPointer_ASCII (prefix), (int) n) == 0
                          : std::memcmp (p, prefix, n) == 0;
    }

    const char* findFrom (const char* p, const char* end, const char* what)
    {
        const auto n = std::strlen (what);
        for (; p + n <= end; ++p)
            if (std::memcmp (p, what, n) == 0)
                return p + n;
        return end;
    }

    // Checks, before JUCE parses it, that the text neither nests too deeply, declares a
    // DTD (its entities expand recursively, without bound) nor holds a processing
    // instruction after the root element's start. UTF-8: the markup characters
    // never occur inside a multi-byte sequence.
    bool safeToParse (const char* p, const char* end)
    {
        static constexpr char piStart[] = "<?";
        int depth = 0;
        bool rootSeen = false;
        while (p < end)
        {
            if (*p != '<')
            {
                ++p;
                continue;
            }
            if (startsWith (p, end, "<!--", false))
                p = findFrom (p + 4, end, "-->");
            else if (startsWith (p, end, "<![CDATA[", false))
                p = findFrom (p + 9, end, "]]>");
            else if (startsWith (p, end, "<!DOCTYPE", true))
                return false;
            else if (p + 1 < end && (p[1] == '!' || p[1] == '?'))
                p = findFrom (p + 2, end, ">");
            else if (p + 1 < end && p[1] == '/')
            {
                --depth;
                p = findFrom (p + 2, end, ">");
            }
            else
            {
                // A start tag: to its '>', past quoted attribute values.
                char quote = 0;
                const char* q = p + 1;
                for (; q < end; ++q)
                {
                    if (quote != 0)
                        quote = *q == quote ? 0 : quote;
                    else if (*q == '"' || *q == '\'')
                        quote = *q;
                    else if (*q == '>')
                        break;
                }
                // JUCE's parser loops for ever on a processing instruction followed by text
                // inside an element; none belongs after the root's start, wherever it hides.
                if (! rootSeen && std::search (p, end, piStart, piStart + 2) != end)
                    return false;
                rootSeen = true;
                const bool empty = q < end && q[-1] == '/';
                if (! empty && ++depth > maxNesting)
                    return false;
                p = q < end ? q + 1 : end;
            }
        }
        return true;
    }

    void readCue (const XmlElement& cueElement, QKTestSequence& seq, std::array<bool, QKTestSequence::numCues>& named)
    {
        const int64 index = intAttribute (cueElement, "pageId", 0) * 8 + intAttribute (cueElement, "cueId", 0);
        if (index < 0 || index >= QKTestSequence::numCues)
            return;

        named[(size_t) index] = true;
        auto& cue = seq.cues[(size_t) index];
        cue.fadeTime = qkReadFadeTime (cueElement.getStringAttribute ("fadeIn", "0"));

        for (auto* ch : cueElement.getChildIterator())
        {
            if (! ch->getTagName().equalsIgnoreCase (channelTag))
                continue;
            const int64 channel = intAttribute (*ch, "chId", 1) - 1;
            if (channel < 0 || channel >= QKTestSequence::numChannels)
                continue;
            const int64 value = intAttribute (*ch, "chValue", 0);
            cue.values[(size_t) channel] = (uint8) jlimit ((int64) 0, (int64) 255, value);
        }
    }
}

MemoryBlock qkWriteTestSequence (const QKTestSequence& sequence)
{
    // Written line by line in the XML library's default text format (declaration, blank
    // line, two-space indent, CR LF, attributes in order); 131072 element objects would
    // take several times as long to build.
    MemoryOutputStream out (6 * 1024 * 1024);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<" << rootTag << ">\r\n";
    for (int i = 0; i < QKTestSequence::numCues; ++i)
    {
        const auto& cue = sequence.cues[(size_t) i];
        // var writes a double exactly as XmlElement::setAttribute does.
        out << "  <" << cueTag << " pageId=\"" << (i >> 3) << "\" cueId=\"" << (i & 7)
            << "\" fadeIn=\"" << var (cue.fadeTime).toString() << "\">\r\n";
        for (int k = 0; k < QKTestSequence::numChannels; ++k)
            out << "    <" << channelTag << " chId=\"" << (k + 1) << "\" chValue=\"" << (int) cue.values[(size_t) k] << "\"/>\r\n";
        out << "  </" << cueTag << ">\r\n";
    }
    out << "</" << rootTag << ">\r\n";
    return out.getMemoryBlock();
}

QKTestSequenceRead qkReadTestSequence (const void* data, size_t size, QKTestSequence& sequence,
                                       std::array<bool, QKTestSequence::numCues>* named)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max() - 1)
        return QKTestSequenceRead::notReadable;

    // UTF-8 (with or without a BOM), UTF-16 with a BOM, else Windows-1252, as JUCE reads text files.
    const String text = String::createStringFromData (data, (int) size);
    const char* utf8 = text.toRawUTF8();
    if (! safeToParse (utf8, utf8 + std::strlen (utf8)))
        return QKTestSequenceRead::notReadable;

    const auto root = XmlDocument::parse (text);
    if (root == nullptr)
        return QKTestSequenceRead::notReadable;
    if (! root->getTagName().equalsIgnoreCase (rootTag))
        return QKTestSequenceRead::otherRoot;

    // Into a copy: the caller's sequence changes only once the whole file is read.
    auto copy = std::make_unique<QKTestSequence> (sequence);
    std::array<bool, QKTestSequence::numCues> seen {};
    for (auto* e : root->getChildIterator())
        if (e->getTagName().equalsIgnoreCase (cueTag))
            readCue (*e, *copy, seen);

    sequence = *copy;
    if (named != nullptr)
        *named = seen;
    return QKTestSequenceRead::ok;
}
